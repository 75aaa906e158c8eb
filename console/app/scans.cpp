// Status scans: start on the UI thread, run the engine in the background
// (EngineRunner), finish on the UI thread through the event loop. The two
// flows differ only in what the table below says.
#include "app/header.hpp"
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "builder/builder_page.hpp"
#include "discovery/inventory_page.hpp"
#include "discovery/report.hpp"
#include "discovery/software_page.hpp"

#include <sys/stat.h>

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

}  // namespace

// How the two flows differ.
struct TarnwickGUI::ScanFlow {
    const char* detail;          // the indicator's detail while it runs
    bool first_line_only;        // of the error text its page shows
    bool software_first;         // refills Software Selection before Installed Software
    void (TarnwickGUI::*started)();
    void (TarnwickGUI::*ended)(bool ok, const std::string& error);
};

void TarnwickGUI::_software_scan_started() { software_page().scan_started(); }
void TarnwickGUI::_software_scan_ended(bool ok, const std::string& error) { software_page().scan_ended(ok, error); }
void TarnwickGUI::_inventory_scan_started() { inventory_page().scan_started(); }
void TarnwickGUI::_inventory_scan_ended(bool ok, const std::string& error) { inventory_page().scan_ended(ok, error); }

const TarnwickGUI::ScanFlow TarnwickGUI::SOFTWARE_SCAN{"software inventory", true, true,
                                                       &TarnwickGUI::_software_scan_started,
                                                       &TarnwickGUI::_software_scan_ended};
const TarnwickGUI::ScanFlow TarnwickGUI::INVENTORY_SCAN{"installed software", false, false,
                                                        &TarnwickGUI::_inventory_scan_started,
                                                        &TarnwickGUI::_inventory_scan_ended};

void TarnwickGUI::_start_scan(const ScanFlow& flow) {
    (this->*flow.started)();
    header_->advance();
    _set_working(true, flow.detail);
    scans_->start(EngineJob{TARNWICK_SCRIPT, {std::string(MACHINE_STATUS)}, scan_limit},
                  [this, &flow](const StatusResult& r) { _finish_scan(flow, r.returncode, r.stdout_text, r.stderr_text); });
}

void TarnwickGUI::_startup_scan() {
    if (!entry_script_exists(TARNWICK_SCRIPT)) return;
    _start_scan(SOFTWARE_SCAN);
}

void TarnwickGUI::_scan_environment() {
    if (!entry_script_exists(TARNWICK_SCRIPT)) {
        message("error", "Installer not found:\n" + TARNWICK_SCRIPT);
        return;
    }
    ui.call({tabs_, "select", inventory_page().frame()});
    _start_scan(INVENTORY_SCAN);
}

void TarnwickGUI::_finish_scan(const ScanFlow& flow, int returncode, const std::string& stdout_text,
                               const std::string& stderr_text) {
    const bool ok = returncode == 0;
    (this->*flow.ended)(ok, ok ? "" : failure_text(stderr_text, flow.first_line_only));
    if (!ok) {
        _set_working(false, "scan failed");
        return;
    }
    if (flow.software_first) _populate_software(stdout_text);
    _populate_inventory(stdout_text);
    if (!flow.software_first) _populate_software(stdout_text);
    restart_reasons_ = read_restart_reasons(stdout_text);
    _set_ready();
    // What the ticked modules would do may have changed with the machine.
    builder_->preview().machine_changed();
}

void TarnwickGUI::_finish_software_scan(int returncode, const std::string& stdout_text,
                                        const std::string& stderr_text) {
    _finish_scan(SOFTWARE_SCAN, returncode, stdout_text, stderr_text);
}

void TarnwickGUI::_finish_inventory_scan(int returncode, const std::string& stdout_text,
                                         const std::string& stderr_text) {
    _finish_scan(INVENTORY_SCAN, returncode, stdout_text, stderr_text);
}

}  // namespace tarnwick
