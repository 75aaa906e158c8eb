#include "app/main_window.hpp"

#include "common/palette.hpp"
#include "common/text_parts.hpp"
#include "app/header.hpp"
#include "app/runtime.hpp"
#include "app/theme.hpp"
#include "builder/builder_page.hpp"
#include "builder/run_end_watch.hpp"
#include "builder/terminal.hpp"
#include "discovery/history_page.hpp"
#include "discovery/inventory_page.hpp"
#include "discovery/software_page.hpp"
#include "fleet/fleet_page.hpp"

#include <cstdio>
#include <utility>

namespace tarnwick {

TarnwickGUI::TarnwickGUI(Tcl_Interp* interp)
    : ui(interp), timers_(interp) {
    ui.call({"namespace", "eval", "::tarnwick", ""});
    ui.call({"wm", "title", ".", std::string("Tarnwick ") + VERSION + " | Environment Builder"});
    ui.call({"wm", "geometry", ".", "1040x790"});
    ui.call({"wm", "minsize", ".", 900, 680});
    ui.call({".", "configure", "-background", palette::PAGE});
    _theme();

    _build_ui();
    _apply_profile();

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
    scans_.reset();
    fleet_runs_.reset();
    timers_.cancel_all();
    fleet_watches_.clear();
    run_end_handler_.reset();
    run_ends_.reset();
    // The pages' commands go before their widgets.
    page_shown_.reset();
    fleet_.reset();
    history_.reset();
    inventory_.reset();
    software_.reset();
    builder_.reset();
    header_.reset();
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
        run_end_watch_failed_ = true;
        return;
    }
    run_end_handler_ = std::make_unique<tk::FileHandler>(ui.interp(), run_ends_->fd(), [this] { _runs_ended(); });
}

void TarnwickGUI::_runs_ended() {
    // One scan for every run that ended, exactly as "Refresh Software State".
    // The last one to end says how the runs went (a report that holds no
    // number says nothing).
    const std::vector<int> statuses = run_ends_->collect();
    for (int status : statuses) {
        if (status == 0) failed_run_.reset();
        else if (status > 0) failed_run_ = status;
    }
    for (size_t n = statuses.size(); n > 0; --n) _startup_scan();
    if (!statuses.empty()) _refresh_history();
}

void TarnwickGUI::_user_refresh(void (TarnwickGUI::*scan)()) {
    failed_run_.reset();
    (this->*scan)();
    _refresh_history();
}

void TarnwickGUI::_refresh_history() {
    if (history_) history_->refresh();
}

std::string TarnwickGUI::_ready_detail() const {
    std::string detail;
    if (failed_run_) detail = "last run failed (exit status " + std::to_string(*failed_run_) + ")";
    if (!restart_reasons_.empty()) detail += (detail.empty() ? "" : std::string(SUMMARY_SEPARATOR)) + "restart required";
    return detail.empty() ? "inventory current" : detail;
}

void TarnwickGUI::_set_ready() { header_->set_working(false, _ready_detail(), !restart_reasons_.empty()); }

bool TarnwickGUI::_launch(const std::string& launcher, bool changes) {
    // A dry run changes nothing, so nothing needs to be read again after it.
    // The watch, and the directory it watches, come with the first run that
    // is no dry run: until then the runtime layout holds only what start-up
    // makes.
    if (changes && !run_ends_ && !run_end_watch_failed_) _watch_run_ends();
    const std::string report = run_ends_ && changes ? run_ends_->expect() : "";
    const bool started = launch_in_terminal(launcher, report);
    if (!started && !report.empty()) run_ends_->forget(report);
    return started;
}

void TarnwickGUI::_auto_save_failed(const std::string& error) {
    if (constructing_) construction_errors_.push_back(error);
    else message("error", error);
}

void TarnwickGUI::message(const char* icon, const std::string& text) {
    ui.call({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", "Tarnwick", "-message", text});
}

void TarnwickGUI::_build_ui() {
    const std::string root = ".root";
    ui.call({"ttk::frame", root, "-padding", 14});
    ui.call({"pack", root, "-fill", "both", "-expand", 1});
    header_ = std::make_unique<Header>(ui, timers_, root + ".header");

    tabs_ = root + ".tabs";
    ui.call({"ttk::notebook", tabs_});
    ui.call({"pack", tabs_, "-fill", "both", "-expand", 1});
    for (const auto& [name, text] : {std::pair{".builder", "Environment Builder"},
                                     std::pair{".software", "Software Selection"},
                                     std::pair{".inventory", "Installed Software"},
                                     std::pair{".history", "History"},
                                     std::pair{".fleet", "Fleet"}}) {
        ui.call({"ttk::frame", tabs_ + name, "-padding", 12});
        ui.call({tabs_, "add", tabs_ + name, "-text", text});
    }
    _build_builder();
    // Only the first page shows at start; the others cost start-up time
    // (widgets, their layout, their fonts) for nothing until then.
    page_shown_ = ui.command("::tarnwick::page_shown", [this](auto) {
        const std::string shown = ui.call({tabs_, "select"}).str();
        if (shown == tabs_ + ".software") software_page();
        if (shown == tabs_ + ".inventory") inventory_page();
        if (shown == tabs_ + ".history") history_page();
        if (shown == tabs_ + ".fleet") fleet_page();
    });
    ui.call({"bind", tabs_, "<<NotebookTabChanged>>", "::tarnwick::page_shown"});
}

SoftwarePage& TarnwickGUI::software_page() {
    if (!software_) _build_software();
    return *software_;
}

FleetPage& TarnwickGUI::fleet_page() {
    if (!fleet_) _build_fleet();
    return *fleet_;
}

InventoryPage& TarnwickGUI::inventory_page() {
    if (!inventory_) _build_inventory();
    return *inventory_;
}

HistoryPage& TarnwickGUI::history_page() {
    if (!history_) history_ = std::make_unique<HistoryPage>(ui, tabs_ + ".history", TARNWICK_SCRIPT, scan_limit);
    return *history_;
}

void TarnwickGUI::_build_builder() {
    BuilderPage::Hooks hooks{
        [this](const char* icon, const std::string& text) { message(icon, text); },
        [this](const std::string& launcher, bool changes) { return _launch(launcher, changes); },
        [this] { _user_refresh(&TarnwickGUI::_scan_environment); },
        [this](const std::string& error) { _auto_save_failed(error); },
    };
    builder_ = std::make_unique<BuilderPage>(ui, tabs_ + ".builder",
                                             BuilderPage::Paths{TARNWICK_SCRIPT, GENERATED_DIR, ANSIBLE_DIR},
                                             std::move(hooks));
}

void TarnwickGUI::_build_software() {
    SoftwarePage::Hooks hooks{
        [this](const char* icon, const std::string& text) { message(icon, text); },
        [this](const std::vector<std::string>& packages) { builder_->run_packages(packages); },
        [this] { _user_refresh(&TarnwickGUI::_startup_scan); },
        [this] { builder_->run_refresh(); },
    };
    software_ = std::make_unique<SoftwarePage>(ui, tabs_ + ".software", TARNWICK_SCRIPT, std::move(hooks));
}

void TarnwickGUI::_build_inventory() {
    inventory_ = std::make_unique<InventoryPage>(ui, tabs_ + ".inventory", TARNWICK_SCRIPT,
                                                 [this] { _user_refresh(&TarnwickGUI::_scan_environment); });
}

// The operations of the pages, by the names the window has always given them.
void TarnwickGUI::_theme() { apply_theme(ui); }
void TarnwickGUI::_check_box_images() { check_box_images(ui); }
void TarnwickGUI::_standard_fonts() { standard_fonts(ui); }
void TarnwickGUI::_paint_header_gradient() { header_->paint_gradient(); }
void TarnwickGUI::_set_working(bool working, const std::string& detail) { header_->set_working(working, detail); }
void TarnwickGUI::_animate_working() { header_->animate(); }
void TarnwickGUI::_apply_profile() { builder_->apply_profile(); }
void TarnwickGUI::_module_changed() { builder_->module_changed(); }
std::vector<std::string> TarnwickGUI::_selected_modules() { return builder_->selected_modules(); }
std::string TarnwickGUI::_build_command() { return builder_->build_command(); }
void TarnwickGUI::_refresh_command() { builder_->refresh_command(); }
std::string TarnwickGUI::_write_launcher() { return builder_->write_launcher(); }
void TarnwickGUI::_save_launcher() { builder_->save_launcher(); }
void TarnwickGUI::_run_terminal() { builder_->run_terminal(); }
void TarnwickGUI::_save_playbook() { builder_->save_playbook(); }
void TarnwickGUI::_populate_software(const std::string& output) { software_page().populate(output); }
void TarnwickGUI::_run_selected_packages() { software_page().run_selected(); }
void TarnwickGUI::_populate_inventory(const std::string& output) { inventory_page().populate(output); }

}  // namespace tarnwick
