// What the Fleet page asks of Ansible's own programs: finding them, reading
// the inventory, and the command lines of a scan and of the actions on hosts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr const char* PLAYBOOK_PROGRAM = "ansible-playbook";
inline constexpr const char* INVENTORY_PROGRAM = "ansible-inventory";
inline constexpr const char* CONFIG_PROGRAM = "ansible-config";
inline constexpr const char* FLEET_LAUNCHER_NAME = "run-tarnwick-fleet.sh";

// The executable file `name` in the directories of path_list (a PATH value;
// an empty entry is the working directory), or nullopt.
std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list);

// What the page says when a program of Ansible is not on PATH.
std::string missing_ansible_message(const std::vector<std::string>& missing);

class InventoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The hosts of `ansible-inventory --list` output (JSON), each once, in the
// order the groups list them from "all" down. Throws InventoryError when the
// text is not such output.
std::vector<std::string> inventory_hosts(std::string_view json);

// The inventory sources of `ansible-config dump` output (its
// DEFAULT_HOST_LIST line), joined by ", "; empty when it names none.
std::string inventory_sources(std::string_view dump);

// What ansible-playbook's default output says of hosts that failed or could
// not be reached ("fatal: [host]: FAILED! => {...}" with the result as JSON
// on that line): each host's "msg", in the order of the output, the first
// for a host counting. Lines in any other form are passed over.
std::vector<std::pair<std::string, std::string>> fatal_messages(std::string_view output);

// "Inventory: {path} ({n} hosts)".
std::string inventory_label(const std::string& path, size_t hosts);

// The value of --limit for these hosts.
std::string limit_of(const std::vector<std::string>& hosts);

// A vars file that sets the status play's reports directory, the path taken
// as data and never as a template.
std::string scan_vars_text(const std::string& reports_dir);

// The arguments of ansible-playbook for a scan: the inventory when one was
// chosen, the hosts (none: every host), the vars file and the status playbook.
std::vector<std::string> scan_args(const std::optional<std::string>& inventory, const std::vector<std::string>& hosts,
                                   const std::string& vars_file, const std::string& status_playbook);

enum class FleetAction { update_all, security_only, check_updates };

// The words of the command a fleet launcher runs for the selected hosts:
// the provision playbook with the action's extra variable, the become
// password asked once, and check mode while dry_run.
std::vector<std::string> action_words(FleetAction action, const std::optional<std::string>& inventory,
                                      const std::vector<std::string>& hosts, bool dry_run,
                                      const std::string& provision_playbook);

}  // namespace tarnwick
