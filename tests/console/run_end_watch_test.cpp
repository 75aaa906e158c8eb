/*
 * Tests the directory where ended runs leave their status, and the watch that reads it: where
 * run_status_dir puts it, which directories RunEndWatch takes, and how reports turn into numbers.
 * A report is a file at a path that expect() handed out; its text is the status, and collect()
 * picks it up. The tests write the reports themselves, so no run is started. The ownership cases
 * depend on the effective user, because giving a directory away takes root.
 */
#include "builder/run_end_watch.hpp"
#include "stand_ins.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick;
using namespace testing_support;

TEST(RunEndWatch, DirectoryIsTheSessionsRuntimeDirectoryOnlyWhenItIsTheUsersAlone) {
    TempDir tmp;
    const std::string generated = tmp / "base/generated";
    // The fallback is a sibling of the generated directory. Neither path is created here: the
    // answer is judged as a string.
    const std::string fallback = tmp / "base/run-status";
    fs::create_directories(tmp.path() / "mine");
    chmod((tmp / "mine").c_str(), 0700);
    fs::create_directories(tmp.path() / "shared");
    chmod((tmp / "shared").c_str(), 0770);
    fs::create_directories(tmp.path() / "theirs");
    chmod((tmp / "theirs").c_str(), 0700);
    // An ordinary user cannot give the directory away, so it stays the user's own and the last
    // case then expects it to be accepted.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((tmp / "theirs").c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* what;
        std::optional<std::string> runtime_dir;
        std::string expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, fallback},
        {"the user's own", tmp / "mine", tmp / "mine/tarnwick"},
        {"relative", "mine", fallback},
        {"missing", tmp / "gone", fallback},
        {"writable by its group", tmp / "shared", fallback},
        {"another user's", tmp / "theirs", geteuid() == 0 ? fallback : tmp / "theirs/tarnwick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir.value_or(""));
        if (!c.runtime_dir) unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(run_status_dir(generated), c.expected);
    }
}

TEST(RunEndWatch, TakesOnlyAPrivateDirectoryOfTheUsersOwn) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "loose");
    chmod((tmp / "loose").c_str(), 0777);
    fs::create_directories(tmp.path() / "target");
    fs::create_symlink(tmp / "target", tmp / "link");
    spit(tmp / "file", "");
    fs::create_directories(tmp.path() / "theirs");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((tmp / "theirs").c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::string dir, error;  // error: empty when the watch is made
    };
    // A loose directory of the user's own is tightened from 0777 to 0700, not refused. Just the
    // last path component is created: missing/new fails because its parent does not exist.
    const Case cases[] = {
        {tmp / "new", ""},
        {tmp / "loose", ""},
        {tmp / "link", "Not watching " + (tmp / "link") + ": it is a symbolic link"},
        {tmp / "file", "Cannot open directory " + (tmp / "file") + ": Not a directory"},
        {tmp / "missing/new", "Cannot create directory " + (tmp / "missing/new") + ": No such file or directory"},
        {tmp / "theirs", root ? "Not watching " + (tmp / "theirs") + ": it belongs to user 65534" : ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        try {
            RunEndWatch watch(c.dir);
            // Reached when the constructor did not throw, so a case that names an error fails
            // here.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(mode_of(c.dir), 0700u);
        } catch (const RunEndError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(mode_of(tmp / "target"), 0755u);  // not changed through the link
}

TEST(RunEndWatch, ReportsEachExpectedEndOnceWithItsStatus) {
    TempDir tmp;
    RunEndWatch watch(tmp / "ends");
    const std::string first = watch.expect(), second = watch.expect(), dropped = watch.expect();
    EXPECT_EQ(fs::path(first).parent_path(), tmp.path() / "ends");
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).filename().string().size(), 32u);
    // Withdraws the name: the report written to it below is neither counted nor removed.
    watch.forget(dropped);
    EXPECT_TRUE(watch.collect().empty());  // nothing has come yet

    spit(second, "0\n");
    spit(dropped, "0\n");
    spit(first, "100\n");
    spit(tmp / "ends/by-hand", "0\n");
    // Four files are present and two count: the 0 from second and the 100 from first.
    EXPECT_EQ(watch.collect(), (std::vector<int>{0, 100}));
    // Read reports are removed; a name not expected is left alone.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(dropped));
    EXPECT_TRUE(fs::exists(tmp / "ends/by-hand"));

    // A name counts once; text that is not a status still tells of an end.
    spit(first, "0\n");
    // The name in first was used up by the collect() above, so its second report adds nothing;
    // "done" yields the single -1.
    const std::string odd = watch.expect();
    spit(odd, "done");
    EXPECT_EQ(watch.collect(), (std::vector<int>{-1}));
}
