// The Software Selection page: a tickable grid of every reported package.
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "discovery/report.hpp"
#include "discovery/software_grid.hpp"

namespace tarnwick {
namespace {

constexpr const char* SEPARATOR = "   \u2022   ";

}  // namespace

// Builds the page downwards: button bar, canvas with scrollbar, header row, then the grid object.
// Tcl reaches the methods through the commands registered here, whose lambdas capture this. It has
// to run before _populate_software, which uses the grid and the summary label.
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
    // A classic frame, because ttk::frame has no background or highlight options to draw the
    // one-pixel rim.
    ui.call({"frame", shell, "-background", "#0b0505", "-highlightbackground", "#3f1110", "-highlightthickness", 1});
    ui.call({"pack", shell, "-fill", "both", "-expand", 1});
    const std::string holder = shell + ".holder";
    ui.call({"ttk::frame", holder});
    ui.call({"pack", holder, "-fill", "both", "-expand", 1, "-padx", 1, "-pady", 1});
    software_canvas = holder + ".canvas";
    ui.call({"canvas", software_canvas, "-background", "#0b0505", "-highlightthickness", 0});
    const std::string scrollbar = holder + ".scroll";
    // The grid keeps only the rows in view, so the scrollbar drives the grid
    // itself rather than the canvas.
    _command("::tarnwick::software_yview", [this](std::span<Tcl_Obj* const> args) { software_grid_->yview(args); });
    ui.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", "::tarnwick::software_yview"});
    software_rows = software_canvas + ".rows";
    ui.call({"ttk::frame", software_rows});
    // The canvas returns the new item's id, which the Configure handler needs to set the item's
    // width.
    software_window =
        ui.call({software_canvas, "create", "window", 0, 0, "-window", software_rows, "-anchor", "nw"}).str();

    // An embedded window keeps its own requested width unless told otherwise, so each resize
    // passes the canvas width on to let the columns stretch. The height goes to the grid, which
    // decides from it how many rows to show.
    _command("::tarnwick::software_canvas_configured", [this](std::span<Tcl_Obj* const> args) {
        ui.call({software_canvas, "itemconfigure", software_window, "-width", tk::word(args, 0)});
        software_grid_->resize(tk::word(args, 1).as_long());
    });
    ui.call({"bind", software_canvas, "<Configure>", "::tarnwick::software_canvas_configured %w %h"});
    ui.call({"pack", software_canvas, "-side", "left", "-fill", "both", "-expand", 1});
    ui.call({"pack", scrollbar, "-side", "right", "-fill", "y"});

    const std::pair<const char*, int> columns[] = {
        {"SOFTWARE", 245}, {"MODULE", 180}, {"STATE", 185}, {"INSTALLED", 165}, {"CANDIDATE", 165}};
    // Columns in one uniform group keep their widths in proportion to their weights, here
    // 3:2:2:2:2. At 1100 pixels, if no cell asks for more, SOFTWARE gets 300 and each other column
    // 200.
    for (int c = 0; c < 5; ++c) {
        ui.call({"grid", "columnconfigure", software_rows, c, "-minsize", columns[c].second, "-weight",
                 c == 0 ? 3 : 2, "-uniform", "software"});
    }
    for (int c = 0; c < 5; ++c) {
        const std::string header = software_rows + ".h" + std::to_string(c);
        ui.call({"ttk::label", header, "-text", columns[c].first, "-style", "SoftwareHeader.TLabel", "-anchor", "w"});
        ui.call({"grid", header, "-row", 0, "-column", c, "-sticky", "nsew", "-padx", c == 0 ? "0" : "1 0"});
    }
    // The scroll and resize callbacks above dereference this pointer when Tk calls them, so it
    // must be set before events are next handled.
    software_grid_ = std::make_unique<SoftwareGrid>(ui, software_rows, scrollbar);
}

// Rebuilds package_vars and package_states as parallel lists in report order.
// _run_selected_packages reads both with one index, so they must be cleared and extended together.
void TarnwickGUI::_populate_software(const std::string& output) {
    // Every package gets a tick variable of its own, 0 at each fill; the grid
    // points its rows in view at the variables of the packages they show.
    ui.unset_var(TICK_ARRAY);
    package_vars.clear();
    package_states.clear();
    PackageReport report = read_package_records(output);
    package_vars.reserve(report.records.size());
    package_states.reserve(report.records.size());
    const tk::Obj unticked = tk::Obj::integer(0);
    // Tick variables are numbered from 1 and records from 0, so the first record, at index 0, gets
    // tick_var(1).
    for (size_t r = 1; r <= report.records.size(); ++r) {
        const PackageRecord& rec = report.records[r - 1];
        std::string var = SoftwareGrid::tick_var(r);
        ui.set_var(var, unticked);
        package_vars.emplace_back(rec.package, std::move(var));
        package_states.emplace_back(rec.package, rec.state);
    }
    // This gives the records away, so it has to follow the loop, whose rec refers into them.
    software_grid_->fill(std::move(report.records));
    ui.call({software_summary, "configure", "-text",
             "Current " + std::to_string(report.count(STATE_CURRENT)) + SEPARATOR + "Updates " +
                 std::to_string(report.count(STATE_UPDATE)) + SEPARATOR + "Not installed " +
                 std::to_string(report.count(STATE_MISSING)) + SEPARATOR + "Unavailable " +
                 std::to_string(report.count(STATE_UNAVAILABLE))});
}

// Reads the ticks from their Tcl variables at the moment of the press, so no click handler has to
// keep a separate list of selected names.
void TarnwickGUI::_run_selected_packages() {
    std::vector<std::string> names;
    for (size_t i = 0; i < package_vars.size(); ++i) {
        const std::string& state = package_states[i].second;
        // The state is tested as well as the tick, so a ticked package in another state is passed
        // over without a message as long as some other name qualifies.
        if ((state == STATE_UPDATE || state == STATE_MISSING) && ui.get_var(package_vars[i].second).as_bool())
            names.push_back(package_vars[i].first);
    }
    if (names.empty()) {
        message("info", "Select software marked UPDATE AVAILABLE or NOT INSTALLED.");
        return;
    }
    const std::string path = GENERATED_DIR + "/" + PACKAGE_LAUNCHER_NAME;
    try {
        // The dry-run choice is read now and becomes part of the written command. If the file
        // cannot be written, the handler returns before anything is launched.
        write_launcher_script(path, build_package_command(TARNWICK_SCRIPT, _dry_run(), names));
    } catch (const FileError& e) {
        message("error", e.what());
        return;
    }
    // The script is already written by this point, so its path is enough for the user to start it
    // by hand.
    if (!_launch(path)) message("info", "Run manually:\n" + path);
}

}  // namespace tarnwick
