/*
 * Runs status_run on real engine scripts and checks the returncode, stdout_text and stderr_text it
 * hands back. The cases go from plain exits through failed starts, the time limit, leftover
 * children, very large and undecodable output to end_status_runs. Tests that must see processes
 * die put a file path in TARNWICK_TEST_MARK before the run, read a process id back from that file,
 * and poll the process table until the group of that id has no live member.
 */
#include "common/status_run.hpp"
#include "stand_ins.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <thread>

using namespace tarnwick;
using namespace testing_support;
using std::chrono::milliseconds;

namespace {
std::string engine(const std::string& name) { return std::string(ENGINES_DIR) + "/" + name; }
}  // namespace

class StatusRun : public ::testing::Test {
protected:
    // The locale belongs to the whole process, so each test sets it and TearDown puts back "C",
    // the one a program starts in.
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(StatusRun, SuccessAndFailureResults) {
    struct Case {
        const char* script;
        int returncode;
        const char* stdout_part;
        const char* stderr_part;
    };
    // A nonzero exit keeps what was printed before it: fail_after_records.sh must give 2 and still
    // show its git record.
    const Case cases[] = {
        {"report.sh", 0, "PACKAGE\tcore\tcurl\tUPDATE_AVAILABLE", "service apache2: inactive"},
        {"fail_after_records.sh", 2, "PACKAGE\tcore\tgit", ""},
        {"error_text.sh", 3, "", "dpkg status unreadable"},
        {"silent_failure.sh", 4, "", ""},
    };
    for (const auto& c : cases) {
        StatusResult r = status_run(engine(c.script), milliseconds(20000));
        EXPECT_EQ(r.returncode, c.returncode) << c.script;
        EXPECT_NE(r.stdout_text.find(c.stdout_part), std::string::npos) << c.script;
        EXPECT_NE(r.stderr_text.find(c.stderr_part), std::string::npos) << c.script;
    }
}

TEST_F(StatusRun, StartFailuresAreDescribed) {
    TempDir tmp;
    spit(tmp / "no_exec.sh", slurp(engine("report.sh")), 0644);
    // The literal is split because E is a hex digit: unsplit, the escape would run on as \x7fE,
    // which does not fit a char.
    spit(tmp / "garbage.sh", "\x7f" "ELF not really", 0755);
    for (const std::string& script : {tmp / "no_exec.sh", tmp / "missing.sh", tmp / "garbage.sh"}) {
        // Expectations that fail in a forked child never reach the parent's test result, so the
        // verdict travels as the exit status: 0 as expected, 1 for a wrong result, 99 when the
        // switch to nobody failed.
        int rc = as_nobody([&] {
            StatusResult r = status_run(script, milliseconds(5000));
            return r.returncode == 1 && r.stdout_text.empty() &&
                           r.stderr_text.find("Cannot start " + script + ": ") == 0
                       ? 0
                       : 1;
        });
        EXPECT_EQ(rc, 0) << script;
    }
}

TEST_F(StatusRun, LimitEndsTheEngineWithItsWholeGroup) {
    // hang.sh is the engine alone; busy_children.sh has children that hold
    // its output or not, as dpkg-query and apt-cache would.
    for (const char* script : {"hang.sh", "busy_children.sh"}) {
        SCOPED_TRACE(script);
        TempDir tmp;
        ScopedEnv mark("TARNWICK_TEST_MARK", tmp / "pid");
        StatusResult r = status_run(engine(script), milliseconds(1500));
        EXPECT_EQ(r.returncode, 1);
        EXPECT_EQ(r.stdout_text, "");
        EXPECT_EQ(r.stderr_text, "The engine did not finish within 1500 ms and was stopped");
        const std::string pid = slurp(tmp / "pid");
        // std::stoi throws on empty text, so the test stops here if no id was written.
        ASSERT_FALSE(pid.empty());
        // The engine's process id is its group's id.
        EXPECT_TRUE(poll_until([&] { return live_members(std::stoi(pid)) == 0; }, 5000));
    }
}

TEST_F(StatusRun, EngineThatExitsKeepsItsReportWhileALeftoverHoldsItsOutput) {
    TempDir tmp;
    ScopedEnv mark("TARNWICK_TEST_MARK", tmp / "pid");
    auto start = std::chrono::steady_clock::now();
    StatusResult r = status_run(engine("grandchild.sh"), milliseconds(30000));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.returncode, 0) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "PACKAGE\tcore\tgit\tCURRENT\t1\t1\n");
    // The leftover lives 60 s and the limit is 30 s, so under 10 s means the run waited for
    // neither.
    EXPECT_LT(took, std::chrono::seconds(10));
    // The leftover (a sleep of 60 s) has been ended.
    const std::string pid = slurp(tmp / "pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(poll_until([&] { return live_members(std::stoi(pid)) == 0; }, 5000));
}

TEST_F(StatusRun, LargeErrorOutputDoesNotStallTheReport) {
    StatusResult r = status_run(engine("flood.sh"), milliseconds(60000));
    EXPECT_EQ(r.returncode, 0);
    // 50 MiB (50 * 1024 * 1024), far more than a pipe holds: an engine whose error output is not
    // drained while it runs would block before its report is complete.
    EXPECT_EQ(r.stderr_text.size(), 52428800u);
    EXPECT_NE(r.stdout_text.find("pkg200\tNOT_INSTALLED"), std::string::npos);
}

TEST_F(StatusRun, UndecodableOutputFailsTheRun) {
    StatusResult r = status_run(engine("invalid_bytes.sh"), milliseconds(20000));
    EXPECT_EQ(r.returncode, 1);
    EXPECT_EQ(r.stdout_text, "");
    // The encoding named here comes from the locale set in SetUp.
    EXPECT_NE(r.stderr_text.find("not valid text in the locale's encoding (UTF-8)"), std::string::npos);
}

TEST_F(StatusRun, EndingTheRunsKillsTheirGroupsAndStartsNoMore) {
    TempDir tmp;
    ScopedEnv mark("TARNWICK_TEST_MARK", tmp / "pid");
    // The end is for good, so it comes in a child process of its own.
    auto in_child = [](auto fn) {
        pid_t pid = fork();
        // _exit leaves without unwinding the child's copy of the test, so tmp is not removed and
        // the parent can still read the pid file.
        if (pid == 0) _exit(fn());
        const int status = wait_child(pid, "the child that ends the runs to end");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Exit codes: 2 no engine started, 3 ending took over 10 s, 4 the ended run reported success,
    // 5 a later run was not refused.
    int rc = in_child([&] {
        StatusResult first;
        // status_run blocks, hence the thread; first may be read only after the join. The 60 s
        // limit cannot be what ends the run within 10 s.
        std::thread scan([&] { first = status_run(engine("busy_children.sh"), milliseconds(60000)); });
        // Waits until the engine is running, so that there is a group to end. A return here would
        // destroy a joinable thread, which calls std::terminate and would hide the code 2.
        if (!poll_until([&] { return !slurp(tmp / "pid").empty(); }, 10000)) _exit(2);
        const auto start = std::chrono::steady_clock::now();
        end_status_runs();
        scan.join();
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return 3;
        if (first.returncode == 0) return 4;
        StatusResult later = status_run(engine("report.sh"), milliseconds(20000));
        return later.returncode == 1 && later.stderr_text.find("Cannot start ") == 0 ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
    const std::string pid = slurp(tmp / "pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(poll_until([&] { return live_members(std::stoi(pid)) == 0; }, 2000));
}
