// The Environment Builder page and the builder selection's operations.
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "builder/playbook.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace tarnwick {
namespace {

// Reaches the user in two ways: as the exception text of _write_launcher and directly from
// _save_playbook, so both give the same wording.
constexpr const char* EMPTY_SELECTION = "Select at least one module.";

constexpr const char* NOTES =
    "\u2022 Dry Run is enabled by default.\n"
    "\u2022 Package availability is checked before installation.\n"
    "\u2022 Missing repository packages are reported and skipped instead of aborting the complete module.\n"
    "\u2022 Service-aware modules report Apache, MySQL and Tor state.\n"
    "\u2022 Custom mode allows exact module selection.\n"
    "\u2022 phpMyAdmin remains interactive by design.\n"
    "\u2022 Generated launchers are written to the project-level generated/ directory.\n";

std::string internal_launcher_path() { return GENERATED_DIR + "/" + LAUNCHER_NAME; }

}  // namespace

// Registers the Tcl commands first, then creates the widgets that name them. builder_tab must
// already be a frame, and module_vars must hold an entry for each of MODULES in the same order,
// since it is indexed by position. No refresh happens here, so the command box starts empty.
void TarnwickGUI::_build_builder() {
    // The lambdas ignore the Tcl arguments and capture this, so the window object has to outlive
    // the commands.
    _command("::tarnwick::apply_profile", [this](auto) { _apply_profile(); });
    _command("::tarnwick::module_changed", [this](auto) { _module_changed(); });
    _command("::tarnwick::refresh_command", [this](auto) { _refresh_command(); });
    _command("::tarnwick::save_launcher", [this](auto) { _save_launcher(); });
    _command("::tarnwick::run_terminal", [this](auto) { _run_terminal(); });
    _command("::tarnwick::scan_environment", [this](auto) { _scan_environment(); });
    _command("::tarnwick::save_playbook", [this](auto) { _save_playbook(); });

    const std::string profile = builder_tab + ".profile";
    const std::string modules = builder_tab + ".modules";
    const std::string actions = builder_tab + ".actions";
    const std::string generated = builder_tab + ".generated";
    const std::string notes_frame = builder_tab + ".notes";
    // Packing order sets the order on screen. "0 10" leaves no gap above a frame and 10 pixels
    // below it.
    ui.call({"ttk::labelframe", profile, "-text", "Profile", "-padding", 10});
    ui.call({"pack", profile, "-fill", "x", "-pady", "0 10"});
    ui.call({"ttk::labelframe", modules, "-text", "Modules", "-padding", 10});
    ui.call({"pack", modules, "-fill", "x", "-pady", "0 10"});
    ui.call({"ttk::frame", actions});
    ui.call({"pack", actions, "-fill", "x", "-pady", "0 10"});
    ui.call({"ttk::labelframe", generated, "-text", "Generated Command", "-padding", 10});
    ui.call({"pack", generated, "-fill", "x", "-pady", "0 10"});
    ui.call({"ttk::labelframe", notes_frame, "-text", "Tarnwick 2.0", "-padding", 10});
    ui.call({"pack", notes_frame, "-fill", "both", "-expand", 1});

    std::vector<tk::Obj> names;
    for (const auto& p : PROFILE_MODULES) names.push_back(tk::Obj::text(p.name));
    const std::string combo = profile + ".combo";
    // Being readonly, the box lets the user pick just the listed names, which come from the same
    // table that find_profile searches.
    ui.call({"ttk::combobox", combo, "-textvariable", profile_var, "-values", tk::Obj::list(names), "-state",
             "readonly", "-width", 24});
    ui.call({"pack", combo, "-side", "left", "-padx", "0 10"});
    // Fires on a pick by the user and not on a write to profile_var, so _module_changed causes no
    // second round through _apply_profile.
    ui.call({"bind", combo, "<<ComboboxSelected>>", "::tarnwick::apply_profile"});
    // Tk toggles the variable before it runs -command, so the refresh already sees the new Dry Run
    // value.
    ui.call({"ttk::checkbutton", profile + ".dry_run", "-text", "Dry Run", "-variable", dry_run_var, "-command",
             "::tarnwick::refresh_command"});
    ui.call({"pack", profile + ".dry_run", "-side", "left", "-padx", 8});
    // Ticking this alone does not write a launcher; the flag is read at the next refresh.
    ui.call({"ttk::checkbutton", profile + ".auto_save", "-text", "Auto-save launcher", "-variable", auto_save_var});
    ui.call({"pack", profile + ".auto_save", "-side", "left", "-padx", 8});

    for (size_t i = 0; i < MODULES.size(); ++i) {
        // The key becomes part of the widget path, so a module key must contain no dot and must
        // not start with a capital letter.
        const std::string check = modules + "." + std::string(MODULES[i].key);
        ui.call({"ttk::checkbutton", check, "-text", std::string(MODULES[i].label), "-variable",
                 module_vars[i].second, "-command", "::tarnwick::module_changed"});
        // Row is i / 3 and column i % 3, so index 4, networking, sits in row 1, column 1.
        ui.call({"grid", check, "-row", static_cast<int>(i / 3), "-column", static_cast<int>(i % 3), "-sticky", "w",
                 "-padx", 10, "-pady", 5});
    }

    const std::tuple<const char*, const char*, const char*, const char*> buttons[] = {
        {"generate", "Generate Command", "::tarnwick::refresh_command", "0 6"},
        {"save", "Save Launcher", "::tarnwick::save_launcher", "6"},
        {"run", "Run in Terminal", "::tarnwick::run_terminal", "6"},
        {"scan", "Scan Environment", "::tarnwick::scan_environment", "6"},
        {"playbook", "Save Playbook", "::tarnwick::save_playbook", "6"},
    };
    for (const auto& [name, text, command, padx] : buttons) {
        const std::string button = actions + "." + name;
        ui.call({"ttk::button", button, "-text", text, "-command", command});
        ui.call({"pack", button, "-side", "left", "-padx", padx});
    }

    // Set before a refresh can run, as _refresh_command addresses the text widget through it.
    command_text = generated + ".command";
    ui.call({"text", command_text, "-height", 4, "-background", "#050202", "-foreground", "#9f3028",
             "-insertbackground", "white", "-wrap", "word"});
    ui.call({"pack", command_text, "-fill", "x"});

    const std::string notes = notes_frame + ".text";
    ui.call({"text", notes, "-height", 8, "-background", "#050202", "-foreground", "#e8e1dd", "-wrap", "word"});
    ui.call({"pack", notes, "-fill", "both", "-expand", 1});
    ui.call({notes, "insert", "1.0", NOTES});
    // Makes the notes read-only. Done any earlier, it would make the insert above do nothing.
    ui.call({notes, "configure", "-state", "disabled"});
}

void TarnwickGUI::_apply_profile() {
    const Profile* profile = find_profile(ui.get_var(profile_var).str());
    // Custom has no module list, so choosing it keeps the present ticks; a name that is not found
    // does the same.
    if (profile && profile->modules) {
        const auto& keys = *profile->modules;
        for (const auto& [key, var] : module_vars) {
            // Sets a value for ticked and unticked modules alike, so nothing is left over from the
            // previous profile. These writes do not run _module_changed, so the profile name stays
            // as picked.
            bool on = std::find(keys.begin(), keys.end(), key) != keys.end();
            ui.set_var(var, tk::Obj::integer(on ? 1 : 0));
        }
    }
    _refresh_command();
}

void TarnwickGUI::_module_changed() {
    // A tick by hand ends the link to a named profile, even if the resulting set equals one.
    ui.set_var(profile_var, tk::Obj::text("Custom"));
    _refresh_command();
}

// Follows the order of module_vars, which is also the order of the keys in the command and the one
// handed to playbook_text.
std::vector<std::string> TarnwickGUI::_selected_modules() {
    std::vector<std::string> keys;
    for (const auto& [key, var] : module_vars)
        if (ui.get_var(var).as_bool()) keys.push_back(key);
    return keys;
}

bool TarnwickGUI::_dry_run() { return ui.get_var(dry_run_var).as_bool(); }

std::string TarnwickGUI::_build_command() {
    return compose_module_command(TARNWICK_SCRIPT, _dry_run(), _selected_modules());
}

// Redraws the command box and, with auto-save on, writes the launcher so that the file matches
// what is shown.
void TarnwickGUI::_refresh_command() {
    const std::string command = _build_command();
    ui.call({command_text, "delete", "1.0", "end"});
    ui.call({command_text, "insert", "1.0", command});
    // With no module ticked there is nothing to save. Returning here also avoids the
    // std::invalid_argument that _write_launcher throws, which the handler below does not catch.
    if (command.empty() || !ui.get_var(auto_save_var).as_bool()) return;
    try {
        _write_launcher();
    } catch (const FileError& e) {
        // While the window is being built, the text is collected in construction_errors_ instead
        // of opening a message box; later failures are shown at once.
        if (constructing_) construction_errors_.push_back(e.what());
        else message("error", e.what());
    }
}

// Composes the command anew from the variables instead of reading the box, so edits typed there do
// not reach the script. The path is fixed, so each write goes to the same file.
std::string TarnwickGUI::_write_launcher() {
    const std::string command = _build_command();
    if (command.empty()) throw std::invalid_argument(EMPTY_SELECTION);
    const std::string path = internal_launcher_path();
    write_launcher_script(path, command);
    return path;
}

// Writes the internal launcher for an action; on failure shows why and gives nothing.
std::optional<std::string> TarnwickGUI::_write_launcher_for_action() {
    // An empty selection is shown as a warning and a failed write as an error. Callers just test
    // the result and return, since the user has already been told.
    try {
        return _write_launcher();
    } catch (const std::invalid_argument& e) {
        message("warning", e.what());
    } catch (const FileError& e) {
        message("error", e.what());
    }
    return std::nullopt;
}

// Refreshes the internal launcher first and then copies it to the chosen place, so cancelling the
// dialog still leaves the internal one current.
void TarnwickGUI::_save_launcher() {
    const auto written = _write_launcher_for_action();
    if (!written) return;
    const std::string& source = *written;
    const tk::Obj chosen = ui.call({"tk_getSaveFile", "-title", "Save Tarnwick launcher", "-initialfile",
                                    LAUNCHER_NAME, "-defaultextension", ".sh", "-parent", "."});
    const std::string target = chosen.native_str();
    // An empty name is how tk_getSaveFile reports a cancel.
    if (target.empty()) return;
    try {
        write_executable(target, read_file(source));
    } catch (const FileError& e) {
        message("error", e.what());
        return;
    }
    message("info", "Launcher saved to:\n" + chosen.str());
}

void TarnwickGUI::_run_terminal() {
    const auto path = _write_launcher_for_action();
    if (!path) return;
    // When no terminal starts, the launcher is already written, so the user gets its path instead.
    if (!_launch(*path))
        message("info", "No supported terminal launcher was found. Run manually:\n" + *path);
}

// Saves an Ansible playbook for the module selection, a dry run when Dry Run
// is ticked.
void TarnwickGUI::_save_playbook() {
    // Checked before the Ansible sources are read, so an empty selection costs no file access.
    const auto modules = _selected_modules();
    if (modules.empty()) {
        message("warning", EMPTY_SELECTION);
        return;
    }
    std::string text;
    try {
        // Finishing the text before asking for a file name means that a PlaybookError leaves no
        // dialog open and no file behind.
        text = playbook_text(playbook_sources(ANSIBLE_DIR), _dry_run(), modules);
    } catch (const PlaybookError& e) {
        message("error", e.what());
        return;
    }
    const tk::Obj chosen = ui.call({"tk_getSaveFile", "-title", "Save Tarnwick playbook", "-initialfile",
                                    PLAYBOOK_NAME, "-defaultextension", ".yml", "-parent", "."});
    const std::string target = chosen.native_str();
    if (target.empty()) return;
    try {
        write_file(target, text);
    } catch (const FileError& e) {
        message("error", e.what());
        return;
    }
    message("info", "Playbook saved to:\n" + chosen.str());
}

}  // namespace tarnwick
