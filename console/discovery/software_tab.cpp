// The Software Selection page: a tickable grid of every reported package.
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "builder/terminal.hpp"
#include "discovery/report.hpp"

namespace tarnwick {
namespace {

std::string state_text(const std::string& state) {
    if (state == STATE_CURRENT) return "CURRENT \u2713";
    if (state == STATE_UPDATE) return "UPDATE AVAILABLE";
    if (state == STATE_MISSING) return "NOT INSTALLED";
    return state;  // "UNAVAILABLE" and unknown words stand as they are
}

constexpr const char* SEPARATOR = "   \u2022   ";
constexpr const char* TICK_ARRAY = "::tarnwick::pkg";

}  // namespace

void TarnwickGUI::_build_software() {
    _command("::tarnwick::startup_scan", [this](auto) { _startup_scan(); });
    _command("::tarnwick::run_selected_packages", [this](auto) { _run_selected_packages(); });

    const std::string bar = software_tab + ".bar";
    ui.call({"ttk::frame", bar});
    ui.call({"pack", bar, "-fill", "x", "-pady", "0 10"});
    software_refresh_btn = bar + ".refresh";
    ui.call({"ttk::button", software_refresh_btn, "-text", "Refresh Software State", "-command",
             "::tarnwick::startup_scan"});
    ui.call({"pack", software_refresh_btn, "-side", "left"});
    ui.call({"ttk::button", bar + ".install", "-text", "Install / Update Selected", "-command",
             "::tarnwick::run_selected_packages"});
    ui.call({"pack", bar + ".install", "-side", "left", "-padx", 6});
    software_summary = bar + ".summary";
    ui.call({"ttk::label", software_summary, "-style", "Sub.TLabel", "-text", "Waiting for inventory scan..."});
    ui.call({"pack", software_summary, "-side", "left", "-padx", 12});

    const std::string shell = software_tab + ".shell";
    ui.call({"frame", shell, "-background", "#0b0505", "-highlightbackground", "#3f1110", "-highlightthickness", 1});
    ui.call({"pack", shell, "-fill", "both", "-expand", 1});
    const std::string holder = shell + ".holder";
    ui.call({"ttk::frame", holder});
    ui.call({"pack", holder, "-fill", "both", "-expand", 1, "-padx", 1, "-pady", 1});
    software_canvas = holder + ".canvas";
    ui.call({"canvas", software_canvas, "-background", "#0b0505", "-highlightthickness", 0});
    const std::string scrollbar = holder + ".scroll";
    ui.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
             tk::Obj::list({tk::Obj::text(software_canvas), tk::Obj::text("yview")})});
    software_rows = software_canvas + ".rows";
    ui.call({"ttk::frame", software_rows});
    software_window =
        ui.call({software_canvas, "create", "window", 0, 0, "-window", software_rows, "-anchor", "nw"}).str();

    _command("::tarnwick::software_rows_configured", [this](auto) {
        ui.call({software_canvas, "configure", "-scrollregion", ui.call({software_canvas, "bbox", "all"})});
    });
    ui.call({"bind", software_rows, "<Configure>", "::tarnwick::software_rows_configured"});
    _command("::tarnwick::software_canvas_configured", [this](std::span<Tcl_Obj* const> args) {
        ui.call({software_canvas, "itemconfigure", software_window, "-width", tk::word(args, 0)});
    });
    ui.call({"bind", software_canvas, "<Configure>", "::tarnwick::software_canvas_configured %w"});
    ui.call({software_canvas, "configure", "-yscrollcommand",
             tk::Obj::list({tk::Obj::text(scrollbar), tk::Obj::text("set")})});
    ui.call({"pack", software_canvas, "-side", "left", "-fill", "both", "-expand", 1});
    ui.call({"pack", scrollbar, "-side", "right", "-fill", "y"});

    const std::pair<const char*, int> columns[] = {
        {"SOFTWARE", 245}, {"MODULE", 180}, {"STATE", 185}, {"INSTALLED", 165}, {"CANDIDATE", 165}};
    for (int c = 0; c < 5; ++c) {
        ui.call({"grid", "columnconfigure", software_rows, c, "-minsize", columns[c].second, "-weight",
                 c == 0 ? 3 : 2, "-uniform", "software"});
    }
    for (int c = 0; c < 5; ++c) {
        const std::string header = software_rows + ".h" + std::to_string(c);
        ui.call({"ttk::label", header, "-text", columns[c].first, "-style", "SoftwareHeader.TLabel", "-anchor", "w"});
        ui.call({"grid", header, "-row", 0, "-column", c, "-sticky", "nsew", "-padx", c == 0 ? "0" : "1 0"});
    }
}

void TarnwickGUI::_populate_software(const std::string& output) {
    // Rows are named .r<row>c<column>; the header labels (.h<column>) stay.
    std::vector<tk::Obj> doomed{tk::Obj::text("destroy")};
    for (size_t r = 1; r <= package_vars.size(); ++r)
        for (int c = 0; c < 5; ++c)
            doomed.push_back(tk::Obj::text(software_rows + ".r" + std::to_string(r) + "c" + std::to_string(c)));
    ui.call(doomed);
    package_vars.clear();
    package_states.clear();
    ui.unset_var(TICK_ARRAY);

    const PackageReport report = read_package_records(output);
    const tk::Obj sticky = tk::Obj::text("nsew");
    const tk::Obj font = tk::Obj::text("TkFixedFont 10");
    long r = 0;
    for (const auto& rec : report.records) {
        ++r;
        const std::string row = software_rows + ".r" + std::to_string(r) + "c";
        const std::string var = std::string(TICK_ARRAY) + "(" + std::to_string(r) + ")";
        ui.set_var(var, tk::Obj::integer(0));
        const char* colour = (r % 2 == 1) ? "#0b0505" : "#120707";
        const bool locked = rec.state == STATE_CURRENT || rec.state == STATE_UNAVAILABLE;
        ui.call({"checkbutton", row + "0", "-text", rec.package, "-variable", var, "-anchor", "w", "-justify", "left",
                 "-background", colour, "-foreground", "#ece5e1", "-activebackground", "#1e0a09",
                 "-activeforeground", "#f4efeb", "-disabledforeground", "#7d6666", "-selectcolor", "#240b0a",
                 "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-font", font, "-padx", 8,
                 "-pady", 5, "-state", locked ? "disabled" : "normal"});
        ui.call({"grid", row + "0", "-row", r, "-column", 0, "-sticky", sticky});
        const std::string* values[] = {&rec.module, nullptr, &rec.installed, &rec.candidate};
        const std::string shown_state = state_text(rec.state);
        for (int c = 1; c <= 4; ++c) {
            const std::string& text = c == 2 ? shown_state : *values[c - 1];
            ui.call({"label", row + std::to_string(c), "-text", text, "-anchor", "w", "-background", colour,
                     "-foreground", "#e4dcd8", "-font", font, "-padx", 8, "-pady", 5});
        }
        ui.call({"grid", row + "1", row + "2", row + "3", row + "4", "-row", r, "-column", 1, "-sticky", sticky,
                 "-padx", "1 0"});
        package_vars.emplace_back(rec.package, var);
        package_states.emplace_back(rec.package, rec.state);
    }
    ui.call({software_summary, "configure", "-text",
             "Current " + std::to_string(report.count(STATE_CURRENT)) + SEPARATOR + "Updates " +
                 std::to_string(report.count(STATE_UPDATE)) + SEPARATOR + "Not installed " +
                 std::to_string(report.count(STATE_MISSING)) + SEPARATOR + "Unavailable " +
                 std::to_string(report.count(STATE_UNAVAILABLE))});
}

void TarnwickGUI::_run_selected_packages() {
    std::vector<std::string> names;
    for (size_t i = 0; i < package_vars.size(); ++i) {
        const std::string& state = package_states[i].second;
        if ((state == STATE_UPDATE || state == STATE_MISSING) && ui.get_var(package_vars[i].second).as_bool())
            names.push_back(package_vars[i].first);
    }
    if (names.empty()) {
        message("info", "Select software marked UPDATE AVAILABLE or NOT INSTALLED.");
        return;
    }
    const std::string path = GENERATED_DIR + "/" + PACKAGE_LAUNCHER_NAME;
    try {
        write_launcher_script(path, build_package_command(TARNWICK_SCRIPT, _dry_run(), names));
    } catch (const FileError& e) {
        message("error", e.what());
        return;
    }
    if (!launch_in_terminal(path)) message("info", "Run manually:\n" + path);
}

}  // namespace tarnwick
