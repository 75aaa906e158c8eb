// The console's module table, order and profiles against what the engine of
// the project tree itself lists: the engine reads its module files and
// config/profiles.conf to answer, so a module or profile changed on one side
// only shows here.
#include "builder/catalogue.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwick;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The engine's lines for one listing option, each split at its TAB.
Pairs engine_listing(const char* option) {
    const std::string script = std::string(PROJECT_ROOT) + "/tarnwick.sh";
    const testing_support::Outcome o = testing_support::run({script, option}, {}, false);
    EXPECT_EQ(o.status, 0) << script << " " << option << " ended with status " << o.status;
    const std::string& text = o.out;

    Pairs lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << option << ": a line without TAB: " << line;
        if (tab != std::string::npos) lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string_view>& keys) {
    std::string out;
    for (const auto& key : keys) {
        if (!out.empty()) out += ',';
        out += key;
    }
    return out;
}

}  // namespace

TEST(CatalogueSync, ModuleKeysLabelsAndOrderMatchTheEngine) {
    const Pairs engine = engine_listing("--list-modules");
    Pairs console;
    for (const auto& module : MODULES) console.emplace_back(module.key, module.label);
    EXPECT_EQ(engine, console);

    std::vector<std::string> engine_order;
    for (const auto& [key, label] : engine) engine_order.push_back(key);
    EXPECT_EQ(engine_order, std::vector<std::string>(ORDER.begin(), ORDER.end()));
}

// "Custom" is the console's own selection and no profile of the engine; every
// other profile has the same name, place and module list on both sides.
TEST(CatalogueSync, ProfilesMatchTheEngine) {
    Pairs console;
    std::vector<std::string_view> without_modules;
    for (const auto& profile : PROFILE_MODULES) {
        if (profile.modules) console.emplace_back(profile.name, joined(*profile.modules));
        else without_modules.push_back(profile.name);
    }
    EXPECT_EQ(without_modules, std::vector<std::string_view>{"Custom"});
    EXPECT_EQ(engine_listing("--list-profiles"), console);
}
