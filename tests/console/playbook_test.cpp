// Saved playbooks as Ansible reads them: every path and module key comes back
// as it went in, as data that Ansible never templates.
#include "builder/playbook.hpp"
#include "playbook_reader.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace testing_support;

// Each string serves twice, as the engine directory and as the base of the role directory. All the
// files are written before one read_plays call reads them together, so play i must belong to
// string i.
TEST(Playbook, PathsAndKeysReachAnsibleAsData) {
    const std::string hostile[] = {
        "/usr/share/tarnwick/ansible",
        "/tmp/we're \"here\"",
        "/tmp/a: b # c",
        "- [x] {y} & *z ! | > % @ ` ?",
        "/tmp/{{ lookup('pipe', 'id') }}/{% if true %}x{% endif %}",
        "/tmp/line\n- role: evil\n\tand a tab\x01",
        "  spaces around  ",
        "/tmp/\xc3\xa9t\xc3\xa9 \xe2\x9c\x93",
        "null",
        "true",
        "---",
        "~",
    };
    TempDir tmp;
    const std::vector<std::string> modules{"core", "web_stack"};
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(hostile); ++i) {
        files.push_back(tmp / ("playbook" + std::to_string(i) + ".yml"));
        // The dry-run flag is true for even i and false for odd i, so playbook0.yml asks for a dry
        // run and playbook1.yml does not.
        spit(files.back(), playbook_text({hostile[i] + "/roles/tarnwick", hostile[i]}, i % 2 == 0, modules));
    }
    const auto plays = read_plays(files);
    for (size_t i = 0; i < std::size(hostile); ++i) {
        SCOPED_TRACE(hostile[i]);
        EXPECT_EQ(plays[i].hosts, "all");
        EXPECT_EQ(plays[i].role, (AnsibleValue{hostile[i] + "/roles/tarnwick", true}));
        EXPECT_EQ(plays[i].engine, (AnsibleValue{hostile[i], true}));
        EXPECT_EQ(plays[i].modules, (std::vector<AnsibleValue>{{"core", true}, {"web_stack", true}}));
        EXPECT_EQ(plays[i].dry_run, i % 2 == 0);
    }
}

TEST(Playbook, RefusesPathsThatAreNotUtf8) {
    // The bytes FF and FE occur in no UTF-8 sequence, so this path cannot pass as text.
    const std::string bad = "/tmp/\xff\xfe";
    try {
        // Just the role path is bad here, which is why the message below must end in the role
        // directory.
        playbook_text({bad + "/roles/tarnwick", "/usr/share/tarnwick/Tarnwick_Engine"}, true, {"core"});
        FAIL() << "no error";
    } catch (const PlaybookError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "This path is not UTF-8 text, which a playbook cannot hold: " + bad + "/roles/tarnwick");
    }
}

// Two layouts are tried. In the installed tree the engine is the Tarnwick_Engine directory next to
// ansible; in the project tree there is no such directory, and the engine is the parent of ansible
// itself.
TEST(Playbook, FindsTheEngineBesideTheRole) {
    TempDir tmp;
    fs::create_directories(tmp / "usr/share/tarnwick/ansible/roles/tarnwick");
    fs::create_directories(tmp / "usr/share/tarnwick/Tarnwick_Engine");
    fs::create_directories(tmp / "project/ansible/roles/tarnwick");
    spit(tmp / "project/tarnwick.sh", "", 0755);
    struct Case {
        std::string ansible, role, engine;
    };
    const Case cases[] = {
        {tmp / "usr/share/tarnwick/ansible", tmp / "usr/share/tarnwick/ansible/roles/tarnwick",
         tmp / "usr/share/tarnwick/Tarnwick_Engine"},
        {tmp / "project/ansible", tmp / "project/ansible/roles/tarnwick", tmp / "project"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ansible);
        const PlaybookSources sources = playbook_sources(c.ansible);
        EXPECT_EQ(sources.role_dir, c.role);
        EXPECT_EQ(sources.engine_dir, c.engine);
    }
}
