// TarnwickGUI: the one main window; it owns all UI state. Its operations are
// defined beside the subsystem they drive: the header and theme in app/, the
// builder tab in builder/, scans and the two software views in discovery/.
#pragma once

#include "discovery/status_run.hpp"
#include "tk/ui.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

class SoftwareGrid;
class RunEndWatch;

class TarnwickGUI {
public:
    // interp must have Tk loaded; the window configures its main toplevel ".".
    explicit TarnwickGUI(Tcl_Interp* interp);
    ~TarnwickGUI();
    TarnwickGUI(const TarnwickGUI&) = delete;
    TarnwickGUI& operator=(const TarnwickGUI&) = delete;

    tk::Ui ui;

    // Builder selection: Tcl variable names, generated here.
    const std::string profile_var = "::tarnwick::profile";
    const std::string dry_run_var = "::tarnwick::dry_run";
    const std::string auto_save_var = "::tarnwick::auto_save";
    std::vector<std::pair<std::string, std::string>> module_vars;  // key -> variable, catalogue order

    // Software Selection state, in report order: name -> tick variable, name -> state.
    std::vector<std::pair<std::string, std::string>> package_vars;
    std::vector<std::pair<std::string, std::string>> package_states;

    // Widgets (Tk path names) and canvas items.
    std::string header_canvas, work_frame, work_window, work_led, work_label, work_detail;
    long _work_anim = 0;
    std::string tabs, builder_tab, software_tab, inventory_tab;
    std::string command_text;
    std::string software_refresh_btn, software_summary, software_rows, software_window, software_canvas;
    std::string inventory_refresh_btn, inventory_summary, inventory_tree;

    // The Software Selection grid's rows in view and scroll position.
    const SoftwareGrid& software_grid() const { return *software_grid_; }

    // Limit of one status run; tests shorten it.
    std::chrono::milliseconds scan_limit = STATUS_RUN_LIMIT;

    void _theme();
    void _standard_fonts();
    void _paint_header_gradient();
    void _build_ui();
    void _build_builder();
    void _build_software();
    void _build_inventory();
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

    // What a scan's worker thread gets: copies only, nothing of the window.
    struct ScanJob {
        std::string script;
        std::chrono::milliseconds limit;
        tk::UiThread ui_thread;
        std::weak_ptr<TarnwickGUI*> window;
    };
    static void _software_scan_worker(ScanJob job);
    static void _inventory_scan_worker(ScanJob job);

private:
    void _animation_step(long token, long step);
    bool _dry_run();
    std::optional<std::string> _write_launcher_for_action();
    // Hands a launcher to a terminal. Unless Dry Run is on, the terminal
    // reports the run's end, which starts a software scan (_runs_ended).
    bool _launch(const std::string& launcher);
    void _watch_run_ends();
    void _runs_ended();
    ScanJob _scan_job();
    // Registers a Tcl command that lives as long as the window.
    void _command(const std::string& name, tk::Callback fn);
    std::vector<tk::Command> commands_;
    std::unique_ptr<SoftwareGrid> software_grid_;
    // The window's timers (start scan, animation steps); cancelled with it.
    tk::Timers timers_;
    // Errors of automatic launcher writes made while the window is being built.
    std::vector<std::string> construction_errors_;
    bool constructing_ = true;
    std::shared_ptr<TarnwickGUI*> self_;
    tk::UiThread ui_thread_;
    // The watch for ends of runs and its handler on the event loop; none when
    // the directory cannot be made or is not the user's own.
    std::unique_ptr<RunEndWatch> run_ends_;
    std::unique_ptr<tk::FileHandler> run_end_handler_;
};

// The colour of pixel row y of a header `height` rows high, as "#rrggbb".
std::string header_gradient_color(int y, int height);

}  // namespace tarnwick
