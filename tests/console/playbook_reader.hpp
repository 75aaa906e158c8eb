// A playbook file as Ansible itself reads it (its own YAML loader, run in
// python3): the play's hosts, role, engine, modules and dry-run flag, each
// string with whether Ansible marks it unsafe (never templated).
#pragma once

#include "support.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

struct AnsibleValue {
    std::string text;
    bool unsafe = false;
    bool operator==(const AnsibleValue&) const = default;
};

inline void PrintTo(const AnsibleValue& v, std::ostream* os) {
    *os << (v.unsafe ? "!unsafe " : "") << ::testing::PrintToString(v.text);
}

struct AnsiblePlay {
    std::string hosts;
    AnsibleValue role, engine;
    std::vector<AnsibleValue> modules;
    bool dry_run = false;
};

// Test-only script: loads each file with Ansible's DataLoader and prints one
// JSON line per file, which yaml-cpp reads back.
inline constexpr const char* READ_PLAYS = R"(
import json, sys
from ansible.parsing.dataloader import DataLoader
from ansible.utils.unsafe_proxy import AnsibleUnsafe
value = lambda v: {"text": str(v), "unsafe": isinstance(v, AnsibleUnsafe)}
for name in sys.argv[1:]:
    plays = DataLoader().load_from_file(name)
    assert isinstance(plays, list) and len(plays) == 1, plays
    play = plays[0]
    roles = play["roles"]
    assert len(roles) == 1, roles
    print(json.dumps({
        "hosts": play["hosts"],
        "role": value(roles[0]["role"]),
        "engine": value(play["vars"]["tarnwick_engine_source"]),
        "modules": [value(m) for m in play["vars"]["tarnwick_modules"]],
        "dry_run": play["vars"]["tarnwick_dry_run"] is True,
    }))
)";

// The plays of these files, in order; one Python process for all of them.
inline std::vector<AnsiblePlay> read_plays(const std::vector<std::string>& files) {
    // The Python that Debian's ansible runs on.
    std::vector<std::string> argv{"/usr/bin/python3", "-I", "-c", READ_PLAYS};
    argv.insert(argv.end(), files.begin(), files.end());
    const Outcome o = run(argv, {}, false);
    std::vector<AnsiblePlay> plays(files.size());
    if (o.status != 0) {
        ADD_FAILURE() << "Ansible cannot read the playbooks; the first one:\n" << slurp(files.front());
        return plays;
    }
    const auto value = [](const YAML::Node& n) { return AnsibleValue{n["text"].as<std::string>(), n["unsafe"].as<bool>()}; };
    std::istringstream lines(o.out);
    std::string line;
    for (auto& play : plays) {
        if (!std::getline(lines, line)) break;
        const YAML::Node json = YAML::Load(line);
        play.hosts = json["hosts"].as<std::string>();
        play.role = value(json["role"]);
        play.engine = value(json["engine"]);
        for (const auto& m : json["modules"]) play.modules.push_back(value(m));
        play.dry_run = json["dry_run"].as<bool>();
    }
    return plays;
}

inline AnsiblePlay read_play(const std::string& file) { return read_plays({file}).front(); }

}  // namespace testing_support
