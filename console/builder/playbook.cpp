/*
 * Turns an Ansible directory and a list of module keys into the YAML text of a single play. One
 * function resolves the role and engine paths, and its result is what the other writes into the
 * play. Fixed words and booleans go to the emitter plainly, while paths and keys pass through one
 * helper that checks their encoding and marks them as data. A bad value or an emitter error ends
 * in PlaybookError, so no partial text is returned.
 */
#include "builder/playbook.hpp"

#include "common/decode.hpp"

#include <yaml-cpp/yaml.h>

#include <filesystem>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A string that Ansible takes as data: double-quoted (any byte sequence
// YAML allows, escaped) and tagged !unsafe (never templated).
void data(YAML::Emitter& out, const std::string& value) {
    if (!to_utf8(value, "UTF-8")) throw PlaybookError("This path is not UTF-8 text, which a playbook cannot hold: " + value);
    out << YAML::LocalTag("unsafe") << YAML::DoubleQuoted << value;
}

}  // namespace

PlaybookSources playbook_sources(const std::string& ansible_dir) {
    // The path must have no trailing slash: /x/ansible has the parent /x, but /x/ansible/ has
    // /x/ansible.
    const fs::path parent = fs::path(ansible_dir).parent_path();
    std::error_code ec;
    const fs::path shipped = parent / "Tarnwick_Engine";
    // With the error_code overload, a missing or unreadable Tarnwick_Engine counts as no directory
    // instead of throwing, and the parent is taken.
    return {(fs::path(ansible_dir) / "roles" / "tarnwick").string(),
            (fs::is_directory(shipped, ec) ? shipped : parent).string()};
}

std::string playbook_text(const PlaybookSources& sources, bool dry_run, const std::vector<std::string>& modules) {
    YAML::Emitter out;
    out << YAML::Comment("Tarnwick playbook: the engine provisions every host of the inventory.") << YAML::Newline
        << YAML::Comment("Run it with: ansible-playbook -i INVENTORY FILE") << YAML::Newline
        << YAML::Comment(dry_run ? "A dry run: nothing changes on the hosts until you add -e tarnwick_dry_run=false."
                                 : "Installs on the hosts; --check (or -e tarnwick_dry_run=true) makes it a dry run.")
        << YAML::Newline;
    out << YAML::BeginSeq << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << "Provision with Tarnwick";
    out << YAML::Key << "hosts" << YAML::Value << "all";
    out << YAML::Key << "gather_facts" << YAML::Value << false;
    out << YAML::Key << "vars" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "tarnwick_modules" << YAML::Value << YAML::BeginSeq;
    for (const auto& key : modules) data(out, key);
    out << YAML::EndSeq;
    out << YAML::Key << "tarnwick_dry_run" << YAML::Value << dry_run;
    out << YAML::Key << "tarnwick_engine_source" << YAML::Value;
    data(out, sources.engine_dir);
    out << YAML::EndMap;
    out << YAML::Key << "roles" << YAML::Value << YAML::BeginSeq << YAML::BeginMap << YAML::Key << "role"
        << YAML::Value;
    data(out, sources.role_dir);
    out << YAML::EndMap << YAML::EndSeq;
    out << YAML::EndMap << YAML::EndSeq;
    // The emitter records a misuse instead of throwing, so one check after the last write covers
    // the whole sequence.
    if (!out.good()) throw PlaybookError("Cannot compose the playbook: " + out.GetLastError());
    return std::string(out.c_str()) + "\n";
}

}  // namespace tarnwick
