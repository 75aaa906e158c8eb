// Status scans: start on the UI thread, run the engine on a detached worker,
// finish on the UI thread through the event loop.
#include "app/header.hpp"
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "discovery/inventory_page.hpp"
#include "discovery/software_page.hpp"

#include <sys/stat.h>

#include <thread>

namespace tarnwick {
namespace {

// A regular file, symbolic links followed; executability is not tested.
bool entry_script_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    // Text of nothing but whitespace has no first character to keep, so it gives an empty string;
    // past this check the search from the end must succeed.
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// What a failed run said: its error output's first line, trimmed, or
// "unknown error" when it said nothing.
std::string failure_text(const std::string& stderr_text, bool first_line_only) {
    std::string error = trimmed(stderr_text);
    // Trimming the whole text first keeps leading blank lines from counting as the first line;
    // trimming again drops what the cut leaves at its end, such as a carriage return. "\n sudo: no
    // tty \r\nmore" gives "sudo: no tty". Without a newline, find returns npos and substr keeps
    // everything.
    if (first_line_only) error = trimmed(error.substr(0, error.find('\n')));
    return error.empty() ? "unknown error" : error;
}

using Finish = void (TarnwickGUI::*)(int, const std::string&, const std::string&);

// Runs on the worker thread and blocks there until status_run returns. It works from its own job
// and touches no window member; the result is moved into a callback that calls finish on the UI
// thread.
void run_job(const TarnwickGUI::ScanJob& job, Finish finish) {
    StatusResult result = status_run(job.script, job.limit);
    std::weak_ptr<TarnwickGUI*> window = job.window;
    job.ui_thread.post([window, finish, result = std::move(result)] {
        // The window may have gone while the engine ran: either the shared pointer has expired or
        // the pointer it holds is null. In both cases the result is dropped.
        auto alive = window.lock();
        if (alive && *alive) ((*alive)->*finish)(result.returncode, result.stdout_text, result.stderr_text);
    });
}

}  // namespace

// Called on the UI thread before the worker starts, so the worker needs no window pointer to read
// its inputs.
TarnwickGUI::ScanJob TarnwickGUI::_scan_job() { return ScanJob{TARNWICK_SCRIPT, scan_limit, ui_thread_, self_}; }

void TarnwickGUI::_software_scan_worker(ScanJob job) { run_job(job, &TarnwickGUI::_finish_software_scan); }

void TarnwickGUI::_inventory_scan_worker(ScanJob job) { run_job(job, &TarnwickGUI::_finish_inventory_scan); }

void TarnwickGUI::_startup_scan() {
    // Without an entry script the start-up scan is skipped silently, while _scan_environment,
    // below, reports it.
    if (!entry_script_exists(TARNWICK_SCRIPT)) return;
    software_page().scan_started();
    header_->advance();
    // Each path through the matching finish method sets this back to false.
    _set_working(true, "software inventory");
    std::thread(&TarnwickGUI::_software_scan_worker, _scan_job()).detach();
}

void TarnwickGUI::_scan_environment() {
    if (!entry_script_exists(TARNWICK_SCRIPT)) {
        message("error", "Installer not found:\n" + TARNWICK_SCRIPT);
        return;
    }
    ui.call({tabs_, "select", inventory_page().frame()});
    inventory_page().scan_started();
    header_->advance();
    _set_working(true, "installed software");
    std::thread(&TarnwickGUI::_inventory_scan_worker, _scan_job()).detach();
}

void TarnwickGUI::_finish_software_scan(int returncode, const std::string& stdout_text,
                                        const std::string& stderr_text) {
    software_page().scan_ended(returncode == 0, returncode == 0 ? "" : failure_text(stderr_text, true));
    if (returncode != 0) {
        _set_working(false, "scan failed");
        return;
    }
    // One run's output fills both pages, whichever scan produced it.
    _populate_software(stdout_text);
    _populate_inventory(stdout_text);
    _set_working(false, _ready_detail());
}

void TarnwickGUI::_finish_inventory_scan(int returncode, const std::string& stdout_text,
                                         const std::string& stderr_text) {
    if (returncode != 0) {
        // Passes on the whole trimmed error output, where the software page gets its first line
        // only.
        inventory_page().scan_ended(false, failure_text(stderr_text, false));
        _set_working(false, "scan failed");
        return;
    }
    inventory_page().scan_ended(true, "");
    _populate_inventory(stdout_text);
    _populate_software(stdout_text);
    _set_working(false, _ready_detail());
}

}  // namespace tarnwick
