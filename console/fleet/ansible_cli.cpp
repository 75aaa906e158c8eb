/*
 * Turns the text that Ansible's programs print into C++ values, and turns the page's choices into
 * command words; no program is started here. The readers share one pattern: find the relevant
 * text, let yaml-cpp parse it, and keep the parts of the expected shape. inventory_hosts throws
 * InventoryError on text it cannot use, while inventory_sources and fatal_messages pass over what
 * does not parse. The builders use limit_of to name hosts and add "-i" just when an inventory was
 * chosen. Nothing is kept between calls, so they can be called in any order.
 */
#include "fleet/ansible_cli.hpp"

#include <yaml-cpp/yaml.h>

#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

namespace tarnwick {
namespace {

// stat follows symbolic links, so a link to a program counts. The regular file test is needed
// because a directory also passes access with X_OK.
bool executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Walks the groups depth first and appends a group's own hosts before those of its children.
// seen_groups ends the walk at a group already visited, so a group under two parents is read once
// and a cycle cannot recurse forever. seen_hosts keeps a host of several groups at its first
// place.
void collect_hosts(const YAML::Node& root, const std::string& group, std::unordered_set<std::string>& seen_groups,
                   std::unordered_set<std::string>& seen_hosts, std::vector<std::string>& hosts) {
    if (!seen_groups.insert(group).second) return;
    const YAML::Node node = root[group];
    if (!node || !node.IsMap()) return;
    if (const YAML::Node list = node["hosts"]; list && list.IsSequence())
        for (const auto& h : list)
            if (h.IsScalar() && seen_hosts.insert(h.Scalar()).second) hosts.push_back(h.Scalar());
    if (const YAML::Node children = node["children"]; children && children.IsSequence())
        for (const auto& c : children)
            if (c.IsScalar()) collect_hosts(root, c.Scalar(), seen_groups, seen_hosts, hosts);
}

// Calls fn with each line of text, without its line feed, until fn returns true.
template <typename Fn>
void each_line(std::string_view text, Fn fn) {
    size_t start = 0;
    // Text that ends in a line feed gives no empty last line: "a\n" gives "a", and "a\nb" gives
    // "a" and "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (fn(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

}  // namespace

std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list) {
    size_t start = 0;
    for (;;) {
        // The last directory has no colon after it, so npos marks the final round. For
        // "/usr/bin::/bin" the rounds try "/usr/bin", ".", then "/bin".
        const size_t colon = path_list.find(':', start);
        std::string dir(path_list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + std::string(name);
        if (executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        start = colon + 1;
    }
}

std::string missing_ansible_message(const std::vector<std::string>& missing) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
        // The last name is joined with " and ", earlier ones with a comma: two names read "a and
        // b", three read "a, b and c".
        if (i) names += i + 1 == missing.size() ? " and " : ", ";
        names += missing[i];
    }
    return "Ansible reaches the hosts of the fleet, but " + names + (missing.size() == 1 ? " is" : " are") +
           " not on PATH. Install the Debian package ansible-core (or ansible, which brings it and its "
           "collections): sudo apt install ansible-core";
}

std::vector<std::string> inventory_hosts(std::string_view json) {
    YAML::Node root;
    try {
        // JSON of this kind is also YAML flow style, so yaml-cpp reads it without a separate JSON
        // parser.
        root = YAML::Load(std::string(json));
    } catch (const YAML::Exception& e) {
        throw InventoryError(std::string("ansible-inventory printed no inventory: ") + e.what());
    }
    // Text can parse as YAML and still be no inventory: empty output loads as a null node, and a
    // plain warning as a scalar. Both are refused here.
    if (!root.IsMap() || !root["all"]) throw InventoryError("ansible-inventory printed no inventory (no group \"all\")");
    std::unordered_set<std::string> groups, seen;
    std::vector<std::string> hosts;
    collect_hosts(root, "all", groups, seen, hosts);
    return hosts;
}

std::string inventory_sources(std::string_view dump) {
    std::string joined;
    each_line(dump, [&](std::string_view line) {
        // The prefix is 18 characters long with its parenthesis, which keeps out settings whose
        // names merely begin the same way. Returning false moves on to the next line, and true
        // ends the search.
        if (line.substr(0, 18) != "DEFAULT_HOST_LIST(") return false;
        // The parentheses hold where the setting came from. A line ending in ") = ['/a/hosts',
        // '/b/hosts']" gives "/a/hosts, /b/hosts".
        const size_t eq = line.find(") = ");
        if (eq == std::string_view::npos) return true;
        try {
            // A Python list of strings, which YAML's flow sequence reads.
            const YAML::Node list = YAML::Load(std::string(line.substr(eq + 4)));
            if (list.IsSequence())
                for (const auto& item : list) joined += (joined.empty() ? "" : ", ") + item.as<std::string>();
            else if (list.IsScalar()) joined = list.Scalar();
        } catch (const YAML::Exception&) {
            // An item that is no scalar makes as<std::string> throw midway; clearing drops the
            // sources joined so far, so callers get the whole list or nothing.
            joined.clear();
        }
        return true;
    });
    return joined;
}

std::vector<std::pair<std::string, std::string>> fatal_messages(std::string_view output) {
    std::vector<std::pair<std::string, std::string>> found;
    std::unordered_set<std::string> seen;
    each_line(output, [&](std::string_view line) {
        // The prefix is 8 characters long, so the host's name begins at index 8.
        if (line.substr(0, 8) != "fatal: [") return false;
        const size_t close = line.find("]: ", 8);
        const size_t arrow = line.find(" => {", close == std::string_view::npos ? 8 : close);
        if (close == std::string_view::npos || arrow == std::string_view::npos) return false;
        std::string host(line.substr(8, close - 8));
        // " -> localhost" follows the host of a delegated task.
        if (const size_t to = host.find(" -> "); to != std::string::npos) host.resize(to);
        try {
            // The arrow text is " => {"; skipping 4 of its 5 characters keeps the opening brace
            // for the parser.
            const YAML::Node result = YAML::Load(std::string(line.substr(arrow + 4)));
            // The insert stands last in the condition, so a line without a usable "msg" does not
            // use up the host's one entry.
            if (result.IsMap() && result["msg"] && result["msg"].IsScalar() && seen.insert(host).second)
                found.emplace_back(host, result["msg"].Scalar());
        } catch (const YAML::Exception&) {
        }
        return false;
    });
    return found;
}

std::string inventory_label(const std::string& path, size_t hosts) {
    return "Inventory: " + path + " (" + std::to_string(hosts) + " hosts)";
}

std::string limit_of(const std::vector<std::string>& hosts) {
    std::string limit;
    for (const auto& h : hosts) limit += (limit.empty() ? "" : ",") + h;
    return limit;
}

std::string scan_vars_text(const std::string& reports_dir) {
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "tarnwick_reports_dir" << YAML::Value << YAML::LocalTag("unsafe")
        << YAML::DoubleQuoted << reports_dir << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

std::vector<std::string> scan_args(const std::optional<std::string>& inventory, const std::vector<std::string>& hosts,
                                   const std::string& vars_file, const std::string& status_playbook) {
    std::vector<std::string> args;
    if (inventory) args.insert(args.end(), {"-i", *inventory});
    if (!hosts.empty()) args.insert(args.end(), {"--limit", limit_of(hosts)});
    // The "@" makes ansible-playbook read the variables from the file. The program's own name is
    // not among these words, whereas action_words puts it first.
    args.insert(args.end(), {"-e", "@" + vars_file, status_playbook});
    return args;
}

std::vector<std::string> action_words(FleetAction action, const std::optional<std::string>& inventory,
                                      const std::vector<std::string>& hosts, bool dry_run,
                                      const std::string& provision_playbook) {
    std::vector<std::string> words{PLAYBOOK_PROGRAM};
    if (inventory) words.insert(words.end(), {"-i", *inventory});
    // The "-e" here takes the word added by the switch as its value, so each action must add
    // exactly one word and nothing may come between them.
    words.insert(words.end(), {"--limit", limit_of(hosts), "-e"});
    switch (action) {
        case FleetAction::update_all: words.emplace_back("tarnwick_updates=all"); break;
        case FleetAction::security_only: words.emplace_back("tarnwick_updates=security"); break;
        case FleetAction::check_updates: words.emplace_back("tarnwick_refresh=true"); break;
    }
    words.emplace_back("--ask-become-pass");
    if (dry_run) words.emplace_back("--check");
    words.push_back(provision_playbook);
    return words;
}

}  // namespace tarnwick
