// TarnwickGUI: the one main window; it owns all UI state by owning its pages
// (the header with its work indicator, the Environment Builder, Software
// Selection and Installed Software pages). Its operations are thin calls into
// the page that does the work; the window hands the pages what they need of
// each other and runs the status scans that feed the two software pages.
#pragma once

#include "common/engine_runner.hpp"
#include "tk/ui.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class Header;
class BuilderPage;
class SoftwarePage;
class InventoryPage;
class HistoryPage;
class FleetPage;
class RunEndWatch;

class TarnwickGUI {
public:
    // interp must have Tk loaded; the window configures its main toplevel ".".
    explicit TarnwickGUI(Tcl_Interp* interp);
    ~TarnwickGUI();
    TarnwickGUI(const TarnwickGUI&) = delete;
    TarnwickGUI& operator=(const TarnwickGUI&) = delete;

    tk::Ui ui;

    // Limit of one status run; tests shorten it.
    std::chrono::milliseconds scan_limit = STATUS_RUN_LIMIT;

    // The pages, and the notebook that holds the three below the header.
    // The two pages behind the first are built when first shown or needed.
    Header& header() { return *header_; }
    BuilderPage& builder_page() { return *builder_; }
    SoftwarePage& software_page();
    InventoryPage& inventory_page();
    HistoryPage& history_page();
    FleetPage& fleet_page();
    const std::string& notebook() const { return tabs_; }

    void _theme();
    void _check_box_images();
    void _standard_fonts();
    void _paint_header_gradient();
    void _build_ui();
    void _build_builder();
    void _build_software();
    void _build_inventory();
    void _build_fleet();
    void _apply_profile();
    void _module_changed();
    std::vector<std::string> _selected_modules();
    std::string _build_command();
    void _refresh_command();
    std::string _write_launcher();
    void _save_launcher();
    void _run_terminal();
    void _save_playbook();
    void _set_working(bool working, const std::string& detail = "");
    void _animate_working();
    void _startup_scan();
    void _finish_software_scan(int returncode, const std::string& stdout_text, const std::string& stderr_text);
    void _populate_software(const std::string& output);
    void _populate_inventory(const std::string& output);
    void _run_selected_packages();
    void _scan_environment();
    void _finish_inventory_scan(int returncode, const std::string& stdout_text, const std::string& stderr_text);

    // A message box with one OK button and the title "Tarnwick".
    void message(const char* icon, const std::string& text);

private:
    // The two scan flows run the same engine question and finish alike; a
    // flow says how they differ (scans.cpp).
    struct ScanFlow;
    static const ScanFlow SOFTWARE_SCAN, INVENTORY_SCAN;
    void _start_scan(const ScanFlow& flow);
    void _finish_scan(const ScanFlow& flow, int returncode, const std::string& stdout_text,
                      const std::string& stderr_text);
    void _software_scan_started();
    void _software_scan_ended(bool ok, const std::string& error);
    void _inventory_scan_started();
    void _inventory_scan_ended(bool ok, const std::string& error);

    // Hands a launcher to a terminal. For a run that changes the machine (no
    // dry run) the terminal reports the run's end, which starts a software
    // scan (_runs_ended).
    bool _launch(const std::string& launcher, bool changes);
    // Writes the fleet launcher for words and hands it to a terminal; a run
    // that changes the hosts has a watch of its own, which calls ended with
    // its exit status (fleet_runs.cpp).
    bool _launch_fleet(const std::vector<std::string>& words, bool changes, std::function<void(int)> ended);
    void _fleet_run_ended(size_t id);
    void _auto_save_failed(const std::string& error);
    void _watch_run_ends();
    void _runs_ended();
    // The indicator's detail after a successful scan: "inventory current",
    // or what became of the last run that failed and whether the machine
    // must restart.
    std::string _ready_detail() const;
    // READY with that detail, in the warning colour when a restart is due.
    void _set_ready();
    // The user asked for the views to be read again: a failed run is old news.
    void _user_refresh(void (TarnwickGUI::*scan)());
    // Reads apt's history again, once its page is built (it reads it then).
    void _refresh_history();

    // The window's timers (start scan, animation steps); cancelled with it.
    tk::Timers timers_;
    std::string tabs_;
    std::unique_ptr<Header> header_;
    std::unique_ptr<BuilderPage> builder_;
    std::unique_ptr<SoftwarePage> software_;
    std::unique_ptr<InventoryPage> inventory_;
    std::unique_ptr<HistoryPage> history_;
    std::unique_ptr<FleetPage> fleet_;
    // The fleet page's runs of Ansible, and its launched runs being watched.
    std::unique_ptr<EngineRunner> fleet_runs_ = std::make_unique<EngineRunner>();
    struct FleetRunWatch;
    struct FleetRunEnd {
        void operator()(FleetRunWatch* run) const;
    };
    std::vector<std::unique_ptr<FleetRunWatch, FleetRunEnd>> fleet_watches_;
    size_t fleet_watch_ids_ = 0;
    // Errors of automatic launcher writes made while the window is being built.
    std::vector<std::string> construction_errors_;
    bool constructing_ = true;
    // Both scan flows' runs; their results die with the window.
    std::unique_ptr<EngineRunner> scans_ = std::make_unique<EngineRunner>();
    tk::Command page_shown_;  // builds a page when its tab is first selected
    // The watch for ends of runs and its handler on the event loop, made at
    // the first run that is no dry run; none when the directory cannot be
    // made or is not the user's own.
    std::unique_ptr<RunEndWatch> run_ends_;
    std::unique_ptr<tk::FileHandler> run_end_handler_;
    bool run_end_watch_failed_ = false;  // said once on standard error
    // The exit status of the last run that ended, when it was not 0; cleared
    // by a later run that ends with 0 and by the user's refresh.
    std::optional<int> failed_run_;
    // Why the machine must restart, from the last report read; none when it need not.
    std::vector<std::string> restart_reasons_;
};

}  // namespace tarnwick
