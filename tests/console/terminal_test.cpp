#include "builder/launcher.hpp"
#include "builder/terminal.hpp"
#include "stand_ins.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <thread>

using namespace tarnwick;
using namespace testing_support;

namespace {

// How a stand-in terminal records the command it was given for path.
std::string hold_arguments(const std::string& path) {
    // With bash -c, the word after the script becomes $0 and the next one $1. So tarnwick fills $0
    // and the launcher path arrives as $1, kept apart from the script text; a status path, when
    // given, follows as $2.
    return "arg bash\narg -c\narg " + std::string(HOLD_SCRIPT) + "\narg tarnwick\narg " + path + "\n";
}

}  // namespace

TEST(Terminal, FirstAvailableCandidateStartsWithItsArguments) {
    struct Case {
        std::vector<std::string> present;
        std::string program, option;
    };
    // A later case leaves out the winner of the one before, so the next choice has to step in. The
    // option belongs to the program: -e for x-terminal-emulator and xterm, -- for the other two.
    const Case cases[] = {
        {{"x-terminal-emulator", "mate-terminal", "gnome-terminal", "xterm"}, "x-terminal-emulator", "-e"},
        {{"mate-terminal", "xterm"}, "mate-terminal", "--"},
        {{"gnome-terminal", "xterm"}, "gnome-terminal", "--"},
        {{"xterm"}, "xterm", "-e"},
    };
    for (const auto& c : cases) {
        TerminalPath path(c.present);
        EXPECT_TRUE(launch_in_terminal("/tmp/some dir/run-tarnwick.sh"));
        // The space in "some dir" must not split the path: it has to come back on a single arg
        // line.
        EXPECT_EQ(path.wait_record(), "program " + c.program + "\narg " + c.option + "\n" +
                                          hold_arguments("/tmp/some dir/run-tarnwick.sh") + "fds 0 1 2\n");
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
    // Descriptors from plain open and pipe calls are inherited across exec, so they would turn up
    // in the fds line if the launch did not keep them from the child.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    EXPECT_TRUE(launch_in_terminal("/x/run.sh"));
    // The newline right after the 2 matters: with a further descriptor the line would go on, and
    // the search would fail.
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
    // Starting at -1 forces at least one scan. The wait ends at the first scan without zombies, or
    // after 200 rounds of 10 ms, about two seconds plus scanning time.
    for (int attempt = 0; attempt < 200 && zombies != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        zombies = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string stat = slurp(e.path() / "stat");
            // The command name stands in parentheses and may itself hold spaces or a ')', so
            // parsing starts after the last one. Adding 2 skips the parenthesis and the space,
            // which leaves the state letter and then the parent's pid.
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

TEST(Terminal, HostileLauncherPathIsOneArgumentAndRunsNothingElse) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "work");
    // A shell that parsed this path again, instead of taking it as one word, would run touch and
    // leave a file whose name starts with canary.
    const std::string odd_dir = tmp / "dir 'with' \"quotes\" $(touch canary) `touch canary`";
    fs::create_directories(odd_dir);
    struct Case {
        std::string program, option, path;
    };
    const Case cases[] = {
        // Relative to the console's working directory, with a leading dash.
        {"x-terminal-emulator", "-e", "-e x 'q' \"d\" $(touch canary) ;touch canary.sh"},
        {"gnome-terminal", "--", odd_dir + "/--launcher; touch canary $HOME.sh"},
    };
    // The old directory is saved by the member initialiser, before the constructor body changes
    // it. Being declared after tmp, the object is destroyed first, so the process has left the
    // temporary tree by the time tmp goes, also when an ASSERT returns early.
    struct InWork {
        fs::path old = fs::current_path();
        explicit InWork(const fs::path& dir) { fs::current_path(dir); }
        ~InWork() { fs::current_path(old); }
    } in_work(tmp.path() / "work");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        write_launcher_script(c.path, "bash -c 'printf \"launcher ran\\n\"; exit 5'");
        StandInBin bin(true);  // the terminal stand-in and bash, nothing else
        bin.copy(c.program, std::string(FIXTURES_DIR) + "/run_terminal.sh");
        bin.link("bash", "/bin/bash");
        const std::string record = tmp / "record";
        // Both cases share one record. A "terminal closed" left by the first would end the
        // second's poll at once, with the wrong text.
        fs::remove(record);
        ScopedEnv record_env("TARNWICK_TEST_RECORD", record);
        ASSERT_TRUE(launch_in_terminal(c.path));
        // This is the last line of the expected record, so once it is there the rest can be
        // compared in full.
        EXPECT_TRUE(poll_until([&] { return slurp(record).find("terminal closed") != std::string::npos; }));
        EXPECT_EQ(slurp(record), "program " + c.program + "\narg " + c.option + "\n" + hold_arguments(c.path) +
                                     "launcher ran\n\nFinished with exit status 5. Press Enter to close.\n"
                                     "terminal closed\n");
    }
    // Nothing that the path spells out has run.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_NE(e.path().filename().string().rfind("canary", 0), 0u) << e.path();
}

TEST(Terminal, HoldScriptWritesTheExitStatusWhereAsked) {
    TempDir tmp;
    const std::string launcher = tmp / "run.sh";
    write_launcher_script(launcher, "bash -c 'printf \"launcher ran\\n\"; exit 5'");
    StandInBin bin(true);
    bin.copy("xterm", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    bin.link("bash", "/bin/bash");
    const std::string record = tmp / "record";
    ScopedEnv record_env("TARNWICK_TEST_RECORD", record);
    fs::create_directories(tmp.path() / "ends dir");
    struct Case {
        std::string status_path;
        bool written;
    };
    // The two cases differ in whether the directory of the status file exists; "gone" is not
    // created anywhere in the test.
    const Case cases[] = {
        {tmp / "ends dir/end", true},
        // The console has gone, and its directory with it: the terminal
        // still ends as it would have, with no word about the report.
        {tmp / "gone/end", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_path);
        fs::remove(record);
        ASSERT_TRUE(launch_in_terminal(launcher, c.status_path));
        EXPECT_TRUE(poll_until([&] { return slurp(record).find("terminal closed") != std::string::npos; }));
        // The same screen text is expected in both cases, so an error message from the failed
        // write in "gone" would break the comparison.
        EXPECT_EQ(slurp(record), "program xterm\narg -e\n" + hold_arguments(launcher) + "arg " + c.status_path +
                                     "\nlauncher ran\n\nFinished with exit status 5. Press Enter to close.\n"
                                     "terminal closed\n");
        // There is no second wait: the status has to be on disk by the time the terminal reports
        // its end.
        EXPECT_EQ(fs::exists(c.status_path), c.written);
        if (c.written) {
            EXPECT_EQ(slurp(c.status_path), "5\n");
        }
    }
}

TEST(Terminal, TheRunGetsTheTerminalsSignalsAtTheirDefaults) {
    // A run that ignored any of these would outlive a closed terminal, or a
    // Ctrl-C, while the hold script around it must not die of them.
    TempDir tmp;
    const std::string launcher = tmp / "run.sh";
    // Ignored signals stay ignored across exec, while caught ones return to their defaults. The
    // mask grep reads from its own status therefore shows what the run was handed.
    write_launcher_script(launcher, "grep ^SigIgn: /proc/self/status");
    StandInBin bin(true);
    bin.copy("xterm", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    bin.link("bash", "/bin/bash");
    bin.link("grep", "/bin/grep");
    const std::string record = tmp / "record";
    ScopedEnv record_env("TARNWICK_TEST_RECORD", record);
    ASSERT_TRUE(launch_in_terminal(launcher, tmp / "end"));
    EXPECT_TRUE(poll_until([&] { return slurp(record).find("terminal closed") != std::string::npos; }));
    const std::string r = slurp(record);
    const size_t at = r.find("\nSigIgn:\t");
    ASSERT_NE(at, std::string::npos) << r;
    // The search text is 9 characters long, counting the newline and the tab, and the mask after
    // it is 16 hex digits.
    const unsigned long long ignored = std::stoull(r.substr(at + 9, 16), nullptr, 16);
    // Signal n sits at bit n - 1: SIGHUP (1) at bit 0, SIGINT (2) at bit 1, SIGQUIT (3) at bit 2.
    // A mask ending in 6 would mean that SIGINT and SIGQUIT are ignored.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT}) EXPECT_EQ((ignored >> (sig - 1)) & 1, 0u) << strsignal(sig);
    EXPECT_EQ(slurp(tmp / "end"), "0\n");
}
