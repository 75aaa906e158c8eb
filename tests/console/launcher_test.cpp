/*
 * Checks the shell script that write_launcher_script puts on disk: its bytes and mode, how it
 * replaces an earlier file, that it runs, and what is thrown when it cannot be written. Each test
 * works in a temporary directory of its own and reads the result back from the file. The first
 * test spells out the expected text, and later ones rely on launcher_text for it.
 */
#include "builder/launcher.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace testing_support;

TEST(Launcher, ExactBytesAndMode) {
    TempDir tmp;
    const std::string path = tmp / "run-tarnwick.sh";
    const std::string command = "sudo /t/tarnwick.sh --dry-run --modules core";
    // Under this umask a plain create with 0755 would end as 0700, so the check below shows that
    // the writer sets the mode itself. The umask belongs to the whole process and is put back at
    // once.
    const mode_t old_umask = umask(077);
    write_launcher_script(path, command);
    umask(old_umask);
    EXPECT_EQ(slurp(path), "#!/usr/bin/env bash\nset -Eeuo pipefail\n\nexec " + command + "\n");
    // The fixed part is 46 bytes: 20 for the first line, 19 for the set line, 1 for the blank
    // line, 5 for "exec " and 1 for the last newline.
    EXPECT_EQ(slurp(path).size(), command.size() + 46);
    EXPECT_EQ(mode_of(path), 0755u);

    // An existing file with another mode and longer content is replaced whole.
    spit(path, std::string(500, 'x'), 0600);
    write_launcher_script(path, "true");
    EXPECT_EQ(slurp(path), launcher_text("true"));
    EXPECT_EQ(mode_of(path), 0755u);
}

TEST(Launcher, RewriteLeavesTheOldFileToItsReaders) {
    TempDir tmp;
    const std::string path = tmp / "run-tarnwick.sh";
    write_launcher_script(path, "echo first");
    // Opened before the rewrite and read after it. The old text survives only if the new launcher
    // is a new file put in the old one's place; writing into the same file would change what this
    // reader gets.
    std::ifstream reader(path, std::ios::binary);
    write_launcher_script(path, "echo second and longer");
    EXPECT_EQ(slurp(path), launcher_text("echo second and longer"));
    std::ostringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), launcher_text("echo first"));
    // Nothing but the launcher is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // A symbolic link keeps pointing at its target, which gets the new text.
    fs::create_directories(tmp.path() / "real");
    const std::string link = tmp / "real-link.sh";
    // The target does not exist yet, so the link dangles until the writer creates the file behind
    // it.
    fs::create_symlink(tmp / "real/run.sh", link);
    write_launcher_script(link, "echo third");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(tmp / "real/run.sh"), launcher_text("echo third"));
    EXPECT_EQ(mode_of(tmp / "real/run.sh"), 0755u);
}

TEST(Launcher, WrittenLauncherRunsUnderBash) {
    TempDir tmp;
    const std::string path = tmp / "l.sh";
    write_launcher_script(path, "printf '%s' ok");
    // Run by its path alone, which needs both the execute bit and the "#!" line.
    Outcome o = run({path});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "ok");
}

TEST(Launcher, FailuresReachTheCallerWithPathAndReason) {
    TempDir tmp;
    struct Case { std::string path; const char* reason; };
    // The first path fails on opening; /dev/full opens but refuses the data, which covers errors
    // that show only on writing.
    const Case cases[] = {
        {tmp / "gone/run-tarnwick.sh", "No such file or directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        try {
            write_launcher_script(c.path, "true");
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // A directory the user may not write to.
    fs::create_directories(tmp / "locked");
    chmod((tmp / "locked").c_str(), 0555);
    const std::string locked = tmp / "locked/run-tarnwick.sh";
    // Root may write whatever the mode says, so the attempt is made as another user. The result
    // tells the cases apart: 0 for the right error, 1 for none, 2 for another text.
    int rc = as_nobody([&] {
        try {
            write_launcher_script(locked, "true");
            return 1;
        } catch (const FileError& e) {
            return std::string(e.what()).find(locked + ": Permission denied") != std::string::npos ? 0 : 2;
        }
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::exists(locked));
}
