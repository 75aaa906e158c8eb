#include "builder/terminal.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tarnwick;
using namespace testing_support;


TEST(Terminal, FirstAvailableCandidateStartsWithItsArguments) {
    struct Case {
        std::vector<std::string> present;
        std::string program, option;
    };
    const Case cases[] = {
        {{"x-terminal-emulator", "mate-terminal", "gnome-terminal", "xterm"}, "x-terminal-emulator", "-e"},
        {{"mate-terminal", "xterm"}, "mate-terminal", "--"},
        {{"gnome-terminal", "xterm"}, "gnome-terminal", "--"},
        {{"xterm"}, "xterm", "-e"},
    };
    for (const auto& c : cases) {
        TerminalPath path(c.present);
        EXPECT_TRUE(launch_in_terminal("/tmp/some dir/run-tarnwick.sh"));
        EXPECT_EQ(path.wait_record(),
                  "program " + c.program + "\narg " + c.option + "\narg /tmp/some dir/run-tarnwick.sh\nfds 0 1 2\n");
    }
}

TEST(Terminal, NoCandidateReportsFalse) {
    TerminalPath path({});
    EXPECT_FALSE(launch_in_terminal("/tmp/run-tarnwick.sh"));
}

TEST(Terminal, ChildSeesOnlyStandardDescriptors) {
    TerminalPath path({"xterm"});
    // Descriptors the console holds open, inheritable or not, stay behind.
    int plain = open("/dev/null", O_RDONLY);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    EXPECT_TRUE(launch_in_terminal("/x/run.sh"));
    EXPECT_NE(path.wait_record().find("fds 0 1 2\n"), std::string::npos);
    close(plain);
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST(Terminal, FinishedTerminalsAreReaped) {
    TerminalPath path({"xterm"});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(launch_in_terminal("/x/run.sh"));
    // Zombie children of this process would show as state Z in /proc.
    int zombies = -1;
    for (int attempt = 0; attempt < 200 && zombies != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        zombies = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string stat = slurp(e.path() / "stat");
            auto close_paren = stat.rfind(')');
            if (close_paren == std::string::npos) continue;
            std::istringstream rest(stat.substr(close_paren + 2));
            char state;
            long ppid;
            rest >> state >> ppid;
            if (ppid == getpid() && state == 'Z') ++zombies;
        }
    }
    EXPECT_EQ(zombies, 0);
}
