// The program's end, however it comes, ends the engine of every running scan
// with the engine's whole process group.
#include "stand_ins.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

using namespace testing_support;

TEST(ProgramEnd, EndsTheGroupOfARunningScan) {
    struct Case {
        const char* what;
        int signal;  // 0: the window is closed as a window manager closes it
    };
    const Case cases[] = {{"closing the window", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP at logout", SIGHUP}};
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A project tree whose engine never finishes and has children of its
        // own, one of which holds its output open.
        TempDir tmp;
        fs::create_directories(tmp.path() / "proj/build");
        fs::copy_file(TARNWICK_BINARY, tmp / "proj/build/tarnwick");
        chmod((tmp / "proj/build/tarnwick").c_str(), 0755);
        fs::copy_file(std::string(ENGINES_DIR) + "/busy_children.sh", tmp / "proj/tarnwick.sh");
        chmod((tmp / "proj/tarnwick.sh").c_str(), 0755);
        const std::string mark = tmp / "engine-pid";
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TARNWICK_TEST_MARK", mark.c_str(), 1);
            setenv("DISPLAY", display.name().c_str(), 1);
            execl((tmp / "proj/build/tarnwick").c_str(), "tarnwick", nullptr);
            _exit(127);
        }
        ASSERT_TRUE(poll_until([&] { return !slurp(mark).empty(); }, 10000));
        // The engine's process id is its group's id.
        const pid_t group = static_cast<pid_t>(std::stol(slurp(mark)));
        EXPECT_GE(live_members(group), 4);

        if (c.signal) kill(pid, c.signal);
        else EXPECT_EQ(run({CLOSE_WINDOW, "Tarnwick 2.0.4 | Environment Builder"}, {"DISPLAY=" + display.name()}).status, 0);
        int status = -1;
        const bool ended = poll_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5000);
        if (!ended) {
            kill(pid, SIGKILL);
            status = wait_child(pid, "the program to end on SIGKILL");
        }
        EXPECT_TRUE(ended);
        if (c.signal) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(poll_until([&] { return live_members(group) == 0; }, 2000)) << live_members(group);
        kill(-group, SIGKILL);
    }
}
