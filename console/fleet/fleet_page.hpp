// The Fleet page: the hosts of Ansible's inventory in one table, what each
// one's last status scan found, and the actions on the selected hosts.
#pragma once

#include "fleet/ansible_cli.hpp"
#include "fleet/hosts.hpp"
#include "tk/text_fit.hpp"
#include "tk/tooltip.hpp"
#include "tk/ui.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// How long one status scan of the fleet may run.
inline constexpr std::chrono::minutes FLEET_SCAN_LIMIT{30};
// How long reading the inventory may take.
inline constexpr std::chrono::seconds INVENTORY_LIMIT{60};

class FleetPage {
public:
    // A program's run in the background: exit status (1 with a description
    // as err when it could not run or end in time) and both outputs.
    using Finish = std::function<void(int returncode, const std::string& out, const std::string& err)>;
    struct Hooks {
        std::function<void(const char*, const std::string&)> message;
        // Runs program (an absolute path) with args in a process group of
        // its own, in the background; finish runs later on this thread.
        std::function<void(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit, Finish finish)>
            run;
        // The work indicator.
        std::function<void(bool working, const std::string& detail)> working;
        // Dry Run, as the Environment Builder has it ticked.
        std::function<bool()> dry_run;
        // Writes the fleet launcher for these words and hands it to a
        // terminal; false when no terminal could be started. For a run that
        // changes the hosts, ended gets its exit status when it ends.
        std::function<bool(const std::vector<std::string>& words, bool changes, std::function<void(int)> ended)>
            launch;
    };
    struct Paths {
        std::string ansible;    // the role and playbooks
        std::string generated;  // where launchers and scan reports go
    };

    FleetPage(tk::Ui& ui, std::string path, Paths paths, Hooks hooks);
    ~FleetPage();
    FleetPage(const FleetPage&) = delete;
    FleetPage& operator=(const FleetPage&) = delete;

    // Reads the inventory again (in the background) and lists its hosts.
    void load_inventory();
    // "Choose Inventory…".
    void choose_inventory();
    // "Scan Fleet": the selected hosts, or every host when none is selected.
    void scan();
    // Scans these hosts (every host when empty).
    void scan_hosts(const std::vector<std::string>& hosts);
    void run_action(FleetAction action);
    // "Save Report…".
    void save_report();
    // Replaces the rows (for tests and the benchmark) and shows them.
    void set_rows(std::vector<HostRow> rows);
    bool scanning() const { return scan_.has_value(); }

    const std::string& frame() const { return frame_; }
    const std::string& tree() const { return tree_; }
    const std::string& summary() const { return summary_; }
    const std::string& inventory_label() const { return inventory_label_; }
    const std::string& search_entry() const { return entry_; }
    const std::string& show_box() const { return show_box_; }
    const std::string& button(const std::string& name) const { return buttons_.at(name); }
    const std::vector<HostRow>& rows() const { return rows_; }
    const tk::Tooltip& tooltip() const { return *tip_; }
    // What the tooltip shows for the cell at x, y of the table: the whole
    // message of a failed or unreachable host's Status, or a value cut
    // short; empty for any other cell.
    std::string tip_at(long x, long y);
    // The host names of the rows shown, top to bottom.
    std::vector<std::string> shown_hosts() const;

private:
    struct Scan {
        std::string dir;      // the private directory of its reports
        std::vector<std::string> hosts;
        std::unordered_map<std::string, bool> answered;
        size_t done = 0;
    };
    // Ansible's programs, or nullopt after saying which are missing.
    std::optional<std::string> program(const char* name);
    bool ansible_present(bool tell);
    void inventory_read(int rc, const std::string& out, const std::string& err, const std::string& path);
    void look_at_reports();
    void scan_ended(int rc, const std::string& out, const std::string& err);
    void set_row(HostRow row);
    void refill();
    void narrowed();
    void sort_by(int column);
    std::vector<std::string> selected_hosts();
    void command(const std::string& name, tk::Callback fn);

    tk::Ui& ui_;
    std::string frame_, tree_, summary_, inventory_label_, entry_, show_box_, showing_, search_var_;
    std::unordered_map<std::string, std::string> buttons_;
    Paths paths_;
    Hooks hooks_;
    std::vector<tk::Command> commands_;
    tk::Timers timers_;
    std::optional<std::string> inventory_;  // chosen with "Choose Inventory…"; none: Ansible's own
    std::string inventory_path_;            // as the label names it
    std::vector<HostRow> rows_;
    std::unordered_map<std::string, size_t> row_of_host_;
    std::vector<size_t> view_;
    std::optional<HostStatus> show_;
    HostOrder order_;
    std::optional<Scan> scan_;
    std::vector<std::string> pending_scan_;  // hosts to scan once the inventory is read
    bool scan_waits_ = false;
    unsigned long inventory_reads_ = 0;
    tk::TextFit cell_fit_, heading_fit_;
    std::unique_ptr<tk::Tooltip> tip_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnwick
