// Ansible playbooks for the builder selection: the role that carries the
// engine to many hosts, with the selection as its data.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr const char* PLAYBOOK_NAME = "tarnwick-playbook.yml";

// A playbook that cannot be written; the message says why.
class PlaybookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a playbook runs: the role, and the engine the role carries to the hosts.
struct PlaybookSources {
    std::string role_dir;
    std::string engine_dir;
};

// The role and engine of an Ansible directory (the package's
// share/tarnwick/ansible or the project tree's ansible/), found the way the
// role finds its engine: Tarnwick_Engine beside the directory when there is
// one (the package), else the directory's parent (the project tree).
PlaybookSources playbook_sources(const std::string& ansible_dir);

// A playbook that runs the role on every host of the inventory with these
// module keys; a dry run when dry_run, until the user sets tarnwick_dry_run
// to false. Every path and key is a YAML string tagged !unsafe, so that
// Ansible takes it as it stands and never as a template. Throws PlaybookError
// for a path that is not UTF-8, which a YAML file cannot hold.
std::string playbook_text(const PlaybookSources& sources, bool dry_run, const std::vector<std::string>& modules);

}  // namespace tarnwick
