/*
 * Turns the state of a set of Tcl variables into engine command lines, launcher scripts and
 * playbooks, and builds the widgets that edit those variables. The selection is kept nowhere else,
 * so the methods read the variables again whenever they need it. Widgets call back through Tcl
 * commands registered in the constructor. A change of profile, module or Dry Run ends in one
 * refresh, which redraws the command, updates the preview and, with auto-save on, rewrites the
 * launcher. A run writes its launcher before a terminal gets the path. File errors met in these
 * callbacks reach the user as text through the hooks.
 */
#include "builder/builder_page.hpp"

#include "common/palette.hpp"
#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "builder/playbook.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace tarnwick {
namespace {

// Shown both for a launcher, where it travels as the text of std::invalid_argument, and for a
// playbook, which tests the selection itself.
constexpr const char* EMPTY_SELECTION = "Select at least one module.";

constexpr const char* NOTES =
    "\u2022 Dry Run is enabled by default.\n"
    "\u2022 Package availability is checked before installation.\n"
    "\u2022 Missing repository packages are reported and skipped instead of aborting the complete module.\n"
    "\u2022 Service-aware modules report Apache, MySQL and Tor state.\n"
    "\u2022 Custom mode allows exact module selection.\n"
    "\u2022 phpMyAdmin remains interactive by design.\n"
    "\u2022 Generated launchers are written to the project-level generated/ directory.\n";

}  // namespace

BuilderPage::BuilderPage(tk::Ui& ui, std::string path, Paths paths, Hooks hooks)
    : ui_(ui), frame_(std::move(path)), paths_(std::move(paths)), hooks_(std::move(hooks)) {
    // The variables have their values before any widget shows them.
    ui_.set_var(profile_var_, tk::Obj::text("Development"));
    ui_.set_var(dry_run_var_, tk::Obj::integer(1));
    ui_.set_var(auto_save_var_, tk::Obj::integer(1));
    // Variables are numbered by catalogue position: "core" gets ::tarnwick::module(0),
    // "development" module(1). module_vars_ therefore runs parallel to MODULES, which the check
    // box loop below relies on when it pairs MODULES[i] with module_vars_[i].
    for (size_t i = 0; i < MODULES.size(); ++i) {
        std::string var = "::tarnwick::module(" + std::to_string(i) + ")";
        ui_.set_var(var, tk::Obj::integer(0));
        module_vars_.emplace_back(std::string(MODULES[i].key), var);
    }

    // The names registered here are repeated as plain strings in the -command options and the
    // combobox binding below; a name changed in one place only would fail when the widget is used.
    command("::tarnwick::apply_profile", [this] { apply_profile(); });
    command("::tarnwick::module_changed", [this] { module_changed(); });
    command("::tarnwick::refresh_command", [this] { refresh_command(); });
    command("::tarnwick::save_launcher", [this] { save_launcher(); });
    command("::tarnwick::run_terminal", [this] { run_terminal(); });
    command("::tarnwick::scan_environment", [this] { hooks_.scan_environment(); });
    command("::tarnwick::save_playbook", [this] { save_playbook(); });

    const std::string profile = frame_ + ".profile";
    const std::string modules = frame_ + ".modules";
    const std::string actions = frame_ + ".actions";
    const std::string generated = frame_ + ".generated";
    const std::string notes_frame = frame_ + ".notes";
    ui_.call({"ttk::labelframe", profile, "-text", "Profile", "-padding", 10});
    ui_.call({"pack", profile, "-fill", "x", "-pady", "0 10"});
    ui_.call({"ttk::labelframe", modules, "-text", "Modules", "-padding", 10});
    ui_.call({"pack", modules, "-fill", "x", "-pady", "0 10"});
    ui_.call({"ttk::frame", actions});
    ui_.call({"pack", actions, "-fill", "x", "-pady", "0 10"});
    ui_.call({"ttk::labelframe", generated, "-text", "Generated Command", "-padding", 10});
    ui_.call({"pack", generated, "-fill", "x", "-pady", "0 10"});
    ui_.call({"ttk::labelframe", notes_frame, "-text", "Tarnwick 2.0", "-padding", 10});
    ui_.call({"pack", notes_frame, "-fill", "both", "-expand", 1});

    std::vector<tk::Obj> names;
    for (const auto& p : PROFILE_MODULES) names.push_back(tk::Obj::text(p.name));
    const std::string combo = profile + ".combo";
    // Read-only keeps typed names out, while code can still set the variable, as module_changed
    // does with "Custom".
    ui_.call({"ttk::combobox", combo, "-textvariable", profile_var_, "-values", tk::Obj::list(names), "-state",
              "readonly", "-width", 24});
    ui_.call({"pack", combo, "-side", "left", "-padx", "0 10"});
    ui_.call({"bind", combo, "<<ComboboxSelected>>", "::tarnwick::apply_profile"});
    ui_.call({"ttk::checkbutton", profile + ".dry_run", "-text", "Dry Run", "-variable", dry_run_var_, "-command",
              "::tarnwick::refresh_command"});
    ui_.call({"pack", profile + ".dry_run", "-side", "left", "-padx", 8});
    // There is no -command here: ticking auto-save writes nothing by itself and takes effect at
    // the next refresh.
    ui_.call({"ttk::checkbutton", profile + ".auto_save", "-text", "Auto-save launcher", "-variable", auto_save_var_});
    ui_.call({"pack", profile + ".auto_save", "-side", "left", "-padx", 8});

    for (size_t i = 0; i < MODULES.size(); ++i) {
        const std::string check = modules + "." + std::string(MODULES[i].key);
        ui_.call({"ttk::checkbutton", check, "-text", std::string(MODULES[i].label), "-variable",
                  module_vars_[i].second, "-command", "::tarnwick::module_changed"});
        // Three columns, filled row by row: module 4 lands in row 1, column 1, and the eleven
        // modules take four rows.
        ui_.call({"grid", check, "-row", static_cast<int>(i / 3), "-column", static_cast<int>(i % 3), "-sticky", "w",
                  "-padx", 10, "-pady", 5});
    }

    // Widget name, caption, Tcl command and horizontal padding. "0 6" pads only the right side, so
    // the first button lines up with the frame's left edge; "6" pads both sides.
    const std::tuple<const char*, const char*, const char*, const char*> buttons[] = {
        {"generate", "Generate Command", "::tarnwick::refresh_command", "0 6"},
        {"save", "Save Launcher", "::tarnwick::save_launcher", "6"},
        {"run", "Run in Terminal", "::tarnwick::run_terminal", "6"},
        {"scan", "Scan Environment", "::tarnwick::scan_environment", "6"},
        {"playbook", "Save Playbook", "::tarnwick::save_playbook", "6"},
    };
    for (const auto& [name, text, script, padx] : buttons) {
        const std::string button = actions + "." + name;
        ui_.call({"ttk::button", button, "-text", text, "-command", script});
        ui_.call({"pack", button, "-side", "left", "-padx", padx});
    }

    command_text_ = generated + ".command";
    ui_.call({"text", command_text_, "-height", 4, "-background", palette::DEEP, "-foreground", palette::COMMAND,
              "-insertbackground", "white", "-wrap", "word"});
    ui_.call({"pack", command_text_, "-fill", "x"});
    // What the run of the ticked modules would do, below the command.
    preview_ = std::make_unique<PreviewLine>(ui_, generated + ".preview", paths_.script, "--modules");
    ui_.call({"pack", preview_->label(), "-fill", "x", "-pady", "8 0"});

    const std::string notes = notes_frame + ".text";
    ui_.call({"text", notes, "-height", 8, "-background", palette::DEEP, "-foreground", palette::TEXT, "-wrap", "word"});
    ui_.call({"pack", notes, "-fill", "both", "-expand", 1});
    ui_.call({notes, "insert", "1.0", NOTES});
    // Disabled only after the insert, because a disabled Tk text widget ignores insertions from
    // code as well as from the keyboard.
    ui_.call({notes, "configure", "-state", "disabled"});
}

// Drops the arguments Tcl passes, since the callbacks take none, and keeps the returned handle as
// long as the page lives. The callbacks capture this, so the page must stay at one address; its
// copy operations are deleted.
void BuilderPage::command(const std::string& name, std::function<void()> fn) {
    commands_.push_back(ui_.command(name, [fn = std::move(fn)](auto) { fn(); }));
}

void BuilderPage::apply_profile() {
    const Profile* profile = find_profile(ui_.get_var(profile_var_).str());
    // A name that is not found, or a profile without a module list such as "Custom", leaves the
    // ticks alone; the refresh still runs.
    if (profile && profile->modules) {
        const auto& keys = *profile->modules;
        for (const auto& [key, var] : module_vars_) {
            bool on = std::find(keys.begin(), keys.end(), key) != keys.end();
            // Setting a variable moves the tick but does not run the check button's -command, so
            // module_changed is not triggered and the profile name stays as chosen.
            ui_.set_var(var, tk::Obj::integer(on ? 1 : 0));
        }
    }
    refresh_command();
}

// Any click on a module makes the profile "Custom", even when the resulting ticks equal those of a
// named profile.
void BuilderPage::module_changed() {
    ui_.set_var(profile_var_, tk::Obj::text("Custom"));
    refresh_command();
}

// Keys come out in catalogue order, whatever order they were ticked in, which is what
// compose_module_command expects.
std::vector<std::string> BuilderPage::selected_modules() {
    std::vector<std::string> keys;
    for (const auto& [key, var] : module_vars_)
        if (ui_.get_var(var).as_bool()) keys.push_back(key);
    return keys;
}

bool BuilderPage::dry_run() { return ui_.get_var(dry_run_var_).as_bool(); }

std::string BuilderPage::build_command() {
    return compose_module_command(paths_.script, dry_run(), selected_modules());
}

void BuilderPage::refresh_command() {
    const std::string command = build_command();
    ui_.call({command_text_, "delete", "1.0", "end"});
    ui_.call({command_text_, "insert", "1.0", command});
    const std::vector<std::string> modules = selected_modules();
    preview_->changed(modules.size(), modules);
    // With nothing ticked the box is cleared and the preview told, but no file is written, so an
    // earlier launcher stays as it was. This test also keeps write_launcher from throwing
    // std::invalid_argument, which is not caught here.
    if (command.empty() || !ui_.get_var(auto_save_var_).as_bool()) return;
    try {
        write_launcher();
    } catch (const FileError& e) {
        // Goes to a hook of its own instead of message, as this can happen on every click while
        // auto-save is on.
        hooks_.auto_save_failed(e.what());
    }
}

std::string BuilderPage::write_launcher() {
    const std::string command = build_command();
    // Tested before the file is touched, so an empty selection never replaces an existing
    // launcher.
    if (command.empty()) throw std::invalid_argument(EMPTY_SELECTION);
    const std::string path = paths_.generated + "/" + LAUNCHER_NAME;
    write_launcher_script(path, command);
    return path;
}

// Writes the internal launcher for an action; on failure shows why and gives nothing.
std::optional<std::string> BuilderPage::write_launcher_for_action() {
    try {
        return write_launcher();
    } catch (const std::invalid_argument& e) {
        hooks_.message("warning", e.what());
    } catch (const FileError& e) {
        hooks_.message("error", e.what());
    }
    return std::nullopt;
}

void BuilderPage::save_launcher() {
    // The internal launcher is written first, whatever the auto-save setting, and stays written if
    // the dialog is then cancelled.
    const auto written = write_launcher_for_action();
    if (!written) return;
    const std::string& source = *written;
    const tk::Obj chosen = ui_.call({"tk_getSaveFile", "-title", "Save Tarnwick launcher", "-initialfile",
                                    LAUNCHER_NAME, "-defaultextension", ".sh", "-parent", "."});
    const std::string target = chosen.native_str();
    // Tk's save dialog returns an empty string when cancelled; that ends the action without a
    // message.
    if (target.empty()) return;
    try {
        // The source is read completely before the target is written, so choosing the internal
        // launcher itself as the target does not lose its text.
        write_executable(target, read_file(source));
    } catch (const FileError& e) {
        hooks_.message("error", e.what());
        return;
    }
    hooks_.message("info", "Launcher saved to:\n" + chosen.str());
}

void BuilderPage::run_terminal() {
    const auto path = write_launcher_for_action();
    if (!path) return;
    // The second argument is true when Dry Run is off, that is, when the run may change the
    // machine.
    if (!hooks_.launch(*path, !dry_run()))
        hooks_.message("info", "No supported terminal launcher was found. Run manually:\n" + *path);
}

// name is a file name inside the generated directory, not a path. A failed write returns before
// the launch, so an older launcher of that name is not run in its place. When no terminal starts,
// the new file remains and the message gives its path.
void BuilderPage::run_launcher(const char* name, const std::string& command, bool changes) {
    const std::string path = paths_.generated + "/" + name;
    try {
        write_launcher_script(path, command);
    } catch (const FileError& e) {
        hooks_.message("error", e.what());
        return;
    }
    if (!hooks_.launch(path, changes)) hooks_.message("info", "Run manually:\n" + path);
}

void BuilderPage::run_packages(const std::vector<std::string>& packages) {
    // Read once, so that the command and the changes flag cannot disagree. The package list must
    // hold at least one name, which is not checked here.
    const bool dry = dry_run();
    run_launcher(PACKAGE_LAUNCHER_NAME, build_package_command(paths_.script, dry, packages), !dry);
}

void BuilderPage::run_refresh() {
    // Dry Run has no say here: a refresh always runs for real, and true lets the views hear when
    // it ends.
    run_launcher(REFRESH_LAUNCHER_NAME, build_refresh_command(paths_.script), true);
}

// Saves an Ansible playbook for the module selection, a dry run when Dry Run
// is ticked.
void BuilderPage::save_playbook() {
    const auto modules = selected_modules();
    if (modules.empty()) {
        hooks_.message("warning", EMPTY_SELECTION);
        return;
    }
    std::string text;
    try {
        // Composed before the dialog opens, so a problem with the playbook sources is reported
        // before the user has picked a file.
        text = playbook_text(playbook_sources(paths_.ansible), dry_run(), modules);
    } catch (const PlaybookError& e) {
        hooks_.message("error", e.what());
        return;
    }
    const tk::Obj chosen = ui_.call({"tk_getSaveFile", "-title", "Save Tarnwick playbook", "-initialfile",
                                    PLAYBOOK_NAME, "-defaultextension", ".yml", "-parent", "."});
    const std::string target = chosen.native_str();
    if (target.empty()) return;
    try {
        // A plain write, unlike the launcher's: a playbook is data for Ansible and needs no
        // executable mode.
        write_file(target, text);
    } catch (const FileError& e) {
        hooks_.message("error", e.what());
        return;
    }
    hooks_.message("info", "Playbook saved to:\n" + chosen.str());
}

}  // namespace tarnwick
