// A playbook file as Ansible itself reads it (its own YAML loader, run in
// python3): the play's hosts, role, engine, modules and dry-run flag, each
// string with whether Ansible marks it unsafe (never templated).
#pragma once

#include "support.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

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

// Test-only script: loads the file with Ansible's DataLoader and prints the
// values as JSON, which yaml-cpp reads back.
inline constexpr const char* READ_PLAY = R"(
import json, sys
from ansible.parsing.dataloader import DataLoader
from ansible.utils.unsafe_proxy import AnsibleUnsafe
plays = DataLoader().load_from_file(sys.argv[1])
assert isinstance(plays, list) and len(plays) == 1, plays
play = plays[0]
value = lambda v: {"text": str(v), "unsafe": isinstance(v, AnsibleUnsafe)}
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

inline AnsiblePlay read_play(const std::string& file) {
    const Outcome o = run({"python3", "-c", READ_PLAY, file}, {}, false);
    AnsiblePlay play;
    if (o.status != 0) {
        ADD_FAILURE() << "Ansible cannot read " << file << ":\n" << slurp(file);
        return play;
    }
    const YAML::Node json = YAML::Load(o.out);
    const auto value = [](const YAML::Node& n) { return AnsibleValue{n["text"].as<std::string>(), n["unsafe"].as<bool>()}; };
    play.hosts = json["hosts"].as<std::string>();
    play.role = value(json["role"]);
    play.engine = value(json["engine"]);
    for (const auto& m : json["modules"]) play.modules.push_back(value(m));
    play.dry_run = json["dry_run"].as<bool>();
    return play;
}

}  // namespace testing_support
