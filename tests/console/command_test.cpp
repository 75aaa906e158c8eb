/*
 * Pins the contents of the module and profile tables and the exact command strings built from
 * module and package lists. The first test checks the tables themselves; the second passes two
 * profiles' lists through keys_of into compose_module_command, so a changed table entry can fail
 * both. Expected commands are written out in full, which fixes option order, comma joining and
 * shell quoting.
 */
#include "builder/catalogue.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {
// The profile must have a module list: Custom has none, and dereferencing its empty optional would
// be undefined behaviour.
std::vector<std::string> keys_of(const Profile& p) { return {p.modules->begin(), p.modules->end()}; }
}  // namespace

TEST(Catalogue, TablesInOrder) {
    // Stops the test on a wrong size, since the fixed indexes 5 and 10 below would read past a
    // shorter table.
    ASSERT_EQ(MODULES.size(), 11u);
    for (size_t i = 0; i < MODULES.size(); ++i) EXPECT_EQ(MODULES[i].key, ORDER[i]);
    EXPECT_EQ(MODULES[5].label, "Apache + SQLite");
    EXPECT_EQ(MODULES[10].label, "Desktop Tools");
    std::vector<std::string_view> names;
    for (const auto& p : PROFILE_MODULES) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"Minimal", "Development", "Python Development",
                                                     "Web Development", "Network / Security", "Server", "Media",
                                                     "Privacy", "Full Workstation", "Custom"}));
    EXPECT_FALSE(find_profile("Custom")->modules.has_value());
    EXPECT_EQ(find_profile("Full Workstation")->modules->size(), 11u);
    EXPECT_EQ(find_profile("nope"), nullptr);
}

TEST(Commands, ModuleAndPackageCommands) {
    struct Case {
        const char* what;
        std::string script;
        bool dry_run;
        std::vector<std::string> modules;
        std::string expected;
    };
    // Quotes appear only where the shell needs them, as for the path with a space. An empty
    // selection gives an empty string, not a sudo line with a bare --modules.
    const Case cases[] = {
        {"initial selection", "/opt/t/tarnwick.sh", true, keys_of(*find_profile("Development")),
         "sudo /opt/t/tarnwick.sh --dry-run --modules core,development,python,node"},
        {"full workstation", "/opt/t/tarnwick.sh", true, keys_of(*find_profile("Full Workstation")),
         "sudo /opt/t/tarnwick.sh --dry-run --modules "
         "core,development,python,node,networking,web_stack,php_stack,databases,privacy,media,desktop"},
        {"dry run off", "/opt/t/tarnwick.sh", false, {"core", "desktop"},
         "sudo /opt/t/tarnwick.sh --modules core,desktop"},
        {"script path with a space", "/home/Ann Lee/tarnwick.sh", true, {"core"},
         "sudo '/home/Ann Lee/tarnwick.sh' --dry-run --modules core"},
        {"empty selection", "/opt/t/tarnwick.sh", true, {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_module_command(c.script, c.dry_run, c.modules), c.expected) << c.what;

    // Plus signs, dots, colons and the joining commas need no quoting, so this list stays bare.
    EXPECT_EQ(build_package_command("/t/tarnwick.sh", true, {"git", "g++", "libfoo1.2:amd64"}),
              "sudo /t/tarnwick.sh --dry-run --packages git,g++,libfoo1.2:amd64");
    EXPECT_EQ(build_package_command("/t/tarnwick.sh", false, {"curl"}), "sudo /t/tarnwick.sh --packages curl");
    // One unsafe name quotes the whole list, which stays one word.
    EXPECT_EQ(build_package_command("/t/tarnwick.sh", false, {"git", "it's here"}),
              "sudo /t/tarnwick.sh --packages 'git,it'\"'\"'s here'");
}
