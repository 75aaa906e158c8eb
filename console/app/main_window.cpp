#include "app/main_window.hpp"

#include "app/runtime.hpp"
#include "builder/catalogue.hpp"
#include "builder/run_end_watch.hpp"
#include "builder/terminal.hpp"
#include "discovery/software_grid.hpp"

#include <cstdio>

namespace tarnwick {

TarnwickGUI::TarnwickGUI(Tcl_Interp* interp)
    : ui(interp), timers_(interp), self_(std::make_shared<TarnwickGUI*>(this)) {
    ui.call({"namespace", "eval", "::tarnwick", ""});
    ui.call({"wm", "title", ".", std::string("Tarnwick ") + VERSION + " | Environment Builder"});
    ui.call({"wm", "geometry", ".", "1040x790"});
    ui.call({"wm", "minsize", ".", 900, 680});
    ui.call({".", "configure", "-background", "#080303"});
    _theme();

    ui.set_var(profile_var, tk::Obj::text("Development"));
    ui.set_var(dry_run_var, tk::Obj::integer(1));
    ui.set_var(auto_save_var, tk::Obj::integer(1));
    for (size_t i = 0; i < MODULES.size(); ++i) {
        std::string var = "::tarnwick::module(" + std::to_string(i) + ")";
        ui.set_var(var, tk::Obj::integer(0));
        module_vars.emplace_back(std::string(MODULES[i].key), var);
    }
    package_vars.clear();
    package_states.clear();

    _build_ui();
    _apply_profile();
    _watch_run_ends();

    timers_.after(std::chrono::milliseconds(200), [this] { _startup_scan(); });

    constructing_ = false;
    if (!construction_errors_.empty()) {
        // Shown once the event loop runs and the window is up.
        timers_.when_idle([this] {
            auto errors = std::move(construction_errors_);
            construction_errors_.clear();
            for (const auto& e : errors) message("error", e);
        });
    }
}

TarnwickGUI::~TarnwickGUI() {
    // Scan results that arrive later find no window to deliver to, pending
    // timers never fire, and the window's commands and widgets go with it.
    *self_ = nullptr;
    self_.reset();
    timers_.cancel_all();
    run_end_handler_.reset();
    run_ends_.reset();
    commands_.clear();
    if (!Tcl_InterpDeleted(ui.interp())) {
        try {
            ui.call({"destroy", ".root"});
        } catch (const tk::TclError&) {
            // "." is gone already, and everything in it.
        }
    }
}

// Terminals started from here keep running when the window goes; their
// reports then land in the directory with nobody to read them.
void TarnwickGUI::_watch_run_ends() {
    try {
        run_ends_ = std::make_unique<RunEndWatch>(run_status_dir(GENERATED_DIR));
    } catch (const RunEndError& e) {
        // Runs still work; the views only wait for a refresh, as without this.
        std::fprintf(stderr, "tarnwick: %s\n", e.what());
        return;
    }
    run_end_handler_ = std::make_unique<tk::FileHandler>(ui.interp(), run_ends_->fd(), [this] { _runs_ended(); });
}

void TarnwickGUI::_runs_ended() {
    // One scan for every run that ended, exactly as "Refresh Software State".
    for (size_t n = run_ends_->collect().size(); n > 0; --n) _startup_scan();
}

bool TarnwickGUI::_launch(const std::string& launcher) {
    // A dry run changes nothing, so nothing needs to be read again after it.
    const std::string report = run_ends_ && !_dry_run() ? run_ends_->expect() : "";
    const bool started = launch_in_terminal(launcher, report);
    if (!started && !report.empty()) run_ends_->forget(report);
    return started;
}

void TarnwickGUI::_command(const std::string& name, tk::Callback fn) {
    commands_.push_back(ui.command(name, std::move(fn)));
}

void TarnwickGUI::message(const char* icon, const std::string& text) {
    ui.call({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", "Tarnwick", "-message", text});
}

void TarnwickGUI::_build_ui() {
    const std::string root = ".root";
    ui.call({"ttk::frame", root, "-padding", 14});
    ui.call({"pack", root, "-fill", "both", "-expand", 1});

    header_canvas = root + ".header";
    ui.call({"canvas", header_canvas, "-height", 72, "-background", "#050202", "-highlightthickness", 1,
             "-highlightbackground", "#3f1110"});
    ui.call({"pack", header_canvas, "-fill", "x", "-pady", "0 10"});
    _command("::tarnwick::paint_header", [this](auto) { _paint_header_gradient(); });
    ui.call({"bind", header_canvas, "<Configure>", "::tarnwick::paint_header"});

    ui.call({header_canvas, "create", "text", 18, 15, "-anchor", "nw", "-text", "TARNWICK", "-fill", "#d4af37",
             "-font", "TkDefaultFont 18 bold"});
    ui.call({header_canvas, "create", "text", 18, 45, "-anchor", "nw", "-text",
             "Environment Discovery \u2022 Software Installation \u2022 Workstation Provisioning", "-fill",
             "#9b8781", "-font", "TkDefaultFont 9"});

    work_frame = header_canvas + ".work";
    ui.call({"frame", work_frame, "-background", "#180707", "-highlightbackground", "#4d1412",
             "-highlightthickness", 1, "-padx", 12, "-pady", 7});
    work_window = ui.call({header_canvas, "create", "window", 1000, 14, "-anchor", "ne", "-window", work_frame})
                      .str();

    work_led = work_frame + ".led";
    work_label = work_frame + ".label";
    work_detail = work_frame + ".detail";
    ui.call({"label", work_led, "-text", "\u25cf", "-background", "#180707", "-foreground", "#62d394", "-font",
             "TkDefaultFont 11 bold"});
    ui.call({"label", work_label, "-text", "READY", "-background", "#180707", "-foreground", "#e8e1dd", "-font",
             "TkDefaultFont 9 bold"});
    ui.call({"label", work_detail, "-text", "", "-background", "#180707", "-foreground", "#9a8580", "-font",
             "TkDefaultFont 9"});
    ui.call({"pack", work_led, "-side", "left"});
    ui.call({"pack", work_label, "-side", "left", "-padx", "6 0"});
    ui.call({"pack", work_detail, "-side", "left", "-padx", "8 0"});
    _work_anim = 0;

    tabs = root + ".tabs";
    ui.call({"ttk::notebook", tabs});
    ui.call({"pack", tabs, "-fill", "both", "-expand", 1});
    builder_tab = tabs + ".builder";
    software_tab = tabs + ".software";
    inventory_tab = tabs + ".inventory";
    const std::pair<const std::string*, const char*> pages[] = {
        {&builder_tab, "Environment Builder"}, {&software_tab, "Software Selection"},
        {&inventory_tab, "Installed Software"}};
    for (const auto& [page, text] : pages) {
        ui.call({"ttk::frame", *page, "-padding", 12});
        ui.call({tabs, "add", *page, "-text", text});
    }
    _build_builder();
    _build_software();
    _build_inventory();
}

}  // namespace tarnwick
