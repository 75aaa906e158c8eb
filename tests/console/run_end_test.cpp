// The views catch up with a run by themselves: when a run that the console
// handed to a terminal ends, a software scan starts. Real terminals (xterm, or
// a stand-in that runs its command), real bash running the hold script and
// the launcher, and a stand-in engine whose report changes when it installs.
#include "stand_ins.hpp"
#include "window_fixture.hpp"

#include "builder/catalogue.hpp"
#include "common/palette.hpp"
#include "builder/launcher.hpp"
#include "builder/terminal.hpp"
#include "discovery/history_page.hpp"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace tarnwick;
using namespace testing_support;

namespace {

constexpr const char* MACHINE =
    "PACKAGE\tcore\tgit\tCURRENT\t1.0\t1.0\n"
    "PACKAGE\tcore\tcurl\tUPDATE_AVAILABLE\t7.1\t7.2\n"
    "PACKAGE\tmedia\tgimp\tNOT_INSTALLED\t(none)\t2.10\n";

// What the views show of each package: the grid's state text | the table's.
using Shown = std::map<std::string, std::string>;
const std::string CURRENT = "CURRENT \u2713 | Current";
const std::string UPDATE = "UPDATE AVAILABLE | Update available";
const std::string MISSING = "NOT INSTALLED | Not installed";
Shown machine_with(const std::string& curl, const std::string& gimp) {
    return {{"git", CURRENT}, {"curl", curl}, {"gimp", gimp}};
}
const Shown BEFORE = machine_with(UPDATE, MISSING);
const Shown GIMP_INSTALLED = machine_with(UPDATE, CURRENT);
const Shown ALL_INSTALLED = machine_with(CURRENT, CURRENT);

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Descriptors of this process that are inotify instances.
int inotify_descriptors() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        n += fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify";
    }
    return n;
}

}  // namespace

class RunEnds : public Gui {
protected:
    std::unique_ptr<ScopedEnv> machine_env, record_env, gate_env;
    std::optional<std::string> runtime_dir;

    void SetUp() override {
        Gui::SetUp();
        // Reports then go beside the generated directory, in this test's tree.
        if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) runtime_dir = dir;
        unsetenv("XDG_RUNTIME_DIR");
        spit(machine(), MACHINE);
        machine_env = std::make_unique<ScopedEnv>("TARNWICK_TEST_MACHINE", machine());
        record_env = std::make_unique<ScopedEnv>("TARNWICK_TEST_RECORD", record());
        gate_env = std::make_unique<ScopedEnv>("TARNWICK_TEST_GATE", gate());
        use_engine("machine.sh");
    }
    void TearDown() override {
        Gui::TearDown();
        if (runtime_dir) setenv("XDG_RUNTIME_DIR", runtime_dir->c_str(), 1);
    }

    std::string machine() const { return tmp / "machine"; }
    std::string record() const { return tmp / "record"; }
    // Engines that installed wait here until the test lets them end.
    std::string gate() const { return tmp / "gate"; }
    size_t waiting_engines() const { return count(slurp(gate() + ".waiting"), "\n"); }
    int scans() const { return static_cast<int>(count(slurp(machine() + ".scans"), "\n")); }

    // Opens the window on the Software Selection page; its first scan shows the machine.
    void open_and_scan() {
        open();
        call({gui->notebook(), "select", gui->software_page().frame()});
        ASSERT_TRUE(wait_for([&] { return shown() == BEFORE; }));
        EXPECT_EQ(scans(), 1);
    }

    // Waits until the scans have come to n, the views show `expected` and the
    // indicator is READY; then lets a little more time pass in which no
    // further scan may start.
    void expect_scans(int n, const Shown& expected) {
        EXPECT_TRUE(wait_for([&] { return scans() >= n && text_of(gui->header().label()) == "READY" && shown() == expected; }))
            << scans() << " scans";
        pump(300);
        EXPECT_EQ(scans(), n);
        EXPECT_EQ(shown(), expected);
    }

    void set_dry_run(bool on) {
        if (gui->builder_page().dry_run() != on) call({gui->builder_page().frame() + ".profile.dry_run", "invoke"});
    }
    void tick(const std::string& name) {
        for (const auto& row : gui->software_page().rows())
            if (row.record.package == name) gui->ui.set_var(row.tick, tk::Obj::integer(1));
    }
    void install(const std::string& name) {
        tick(name);
        call({gui->software_page().install_button(), "invoke"});
    }
    void run_in_terminal() { call({gui->builder_page().frame() + ".actions.run", "invoke"}); }
    size_t terminals_closed() const { return count(slurp(record()), "terminal closed\n"); }
    int refreshes() const { return static_cast<int>(count(slurp(machine() + ".refreshes"), "\n")); }
    std::string detail() { return text_of(gui->header().detail()); }

    // The rows on screen in the grid, and every row of the table.
    Shown shown() {
        call({"update", "idletasks"});
        Shown grid, both;
        for (int s = 1; call({"winfo", "exists", cell(s, 0)}) == "1"; ++s)
            if (call({"winfo", "ismapped", cell(s, 0)}) == "1") grid[text_of(cell(s, 0))] = text_of(cell(s, 2));
        for (const auto& id : gui->ui.call({gui->inventory_page().tree(), "children", ""}).elements()) {
            const auto values = gui->ui.call({gui->inventory_page().tree(), "item", id, "-values"}).elements();
            both[values.at(0).str()] = grid[values.at(0).str()] + " | " + values.at(2).str();
        }
        return both;
    }
    std::string cell(int slot, int col) const {
        return gui->software_page().rows_frame() + ".r" + std::to_string(slot) + "c" + std::to_string(col);
    }

    // xterm is the one terminal there is, on display; the engine runs
    // through a sudo that does not ask. A gated engine waits at the gate
    // after it installed.
    std::unique_ptr<StandInBin> only_xterm(bool gated = false) {
        auto bin = std::make_unique<StandInBin>(true);
        bin->copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
        bin->link("xterm", "/usr/bin/xterm");
        bin->link("bash", "/bin/bash");
        if (!gated) gate_env.reset();
        return bin;
    }
    // A terminal that runs its command and ends, and a sudo that does not
    // ask; engines do not wait at the gate.
    std::unique_ptr<StandInBin> terminal_that_runs() {
        auto bin = std::make_unique<StandInBin>(false);
        bin->copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
        bin->copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
        gate_env.reset();
        return bin;
    }
    // The xterm that this process started, once there is one.
    pid_t started_xterm() {
        pid_t xterm = 0;
        EXPECT_TRUE(poll_until([&] {
            for (const auto& p : process_table())
                if (p.ppid == getpid() && p.comm == "xterm") xterm = p.pid;
            return xterm != 0;
        })) << "no xterm started";
        return xterm;
    }
    static Outcome xdotool(const PrivateDisplay& display, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {"DISPLAY=" + display.name(), "PATH=/usr/bin:/bin"}, false);
    }
    // Gives the xterm's window the keyboard focus and returns the window's id.
    static std::string focus_xterm(const PrivateDisplay& display, pid_t xterm) {
        std::string window;
        EXPECT_TRUE(poll_until([&] {
            const std::string found = xdotool(display, {"search", "--pid", std::to_string(xterm)}).out;
            window = found.substr(0, found.find('\n'));
            return !window.empty() && xdotool(display, {"windowfocus", "--sync", window}).status == 0;
        })) << "the xterm's window";
        return window;
    }
    static bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }
    // Presses Enter in the xterm's window, as its user would, and waits until it has closed.
    void press_enter(const PrivateDisplay& display, pid_t xterm) {
        ASSERT_FALSE(focus_xterm(display, xterm).empty());
        EXPECT_EQ(xdotool(display, {"key", "Return"}).status, 0);
        EXPECT_TRUE(poll_until([&] { return gone(xterm); })) << "the xterm to close";
    }

    // The signals that reached the gated engine, one name a line.
    std::string engine_signals() const { return slurp(machine() + ".signals"); }
    bool only_signal(const std::string& name) const {
        const std::string got = engine_signals();
        return !got.empty() && count(got, name + "\n") == count(got, "\n");
    }

    // Starts a real run in a real xterm whose engine waits at the gate once
    // it has installed gimp, and returns the xterm.
    pid_t run_held_at_the_gate(const PrivateDisplay& display) {
        set_dry_run(false);
        {
            ScopedEnv x("DISPLAY", display.name());
            install("gimp");
        }
        const pid_t xterm = started_xterm();
        EXPECT_TRUE(poll_until([&] { return waiting_engines() == 1; }, 20000)) << "the engine at the gate";
        return xterm;
    }

    // Lets the gated engine end, and expects the header and both views to
    // show the end of its run within a second.
    void release_and_expect_end(int status) {
        spit(gate(), "");
        const auto released = std::chrono::steady_clock::now();
        const std::string failed = "last run failed (exit status " + std::to_string(status) + ")";
        EXPECT_TRUE(wait_for(
            [&] { return detail() == failed && text_of(gui->header().label()) == "READY" && shown() == GIMP_INSTALLED; }))
            << detail();
        const auto took = std::chrono::steady_clock::now() - released;
        EXPECT_LE(took, std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        expect_scans(2, GIMP_INSTALLED);
        EXPECT_EQ(detail(), failed);
    }

    // The terminal goes while the run waits at the gate: the run gets the
    // hangup and goes on, the window hears nothing until the run itself has
    // ended, and then shows that it ended with 129.
    void terminal_goes_during_a_run(const std::function<void(const PrivateDisplay&, pid_t)>& end_terminal) {
        open_and_scan();
        EXPECT_EQ(detail(), "inventory current");
        PrivateDisplay display;
        ASSERT_FALSE(display.name().empty());
        const auto bin = only_xterm(true);
        const pid_t xterm = run_held_at_the_gate(display);
        ASSERT_NE(xterm, 0);
        end_terminal(display, xterm);
        EXPECT_TRUE(poll_until([&] { return gone(xterm); })) << "the xterm to end";
        EXPECT_TRUE(poll_until([&] { return only_signal("HUP"); })) << engine_signals();
        pump(500);
        EXPECT_EQ(scans(), 1);
        EXPECT_EQ(detail(), "inventory current");
        EXPECT_EQ(shown(), BEFORE);
        release_and_expect_end(129);
    }
};

TEST_F(RunEnds, ViewsShowWhatARunInARealXtermInstalledBeforeItsTerminalCloses) {
    open_and_scan();
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    const auto bin = only_xterm();
    set_dry_run(false);
    tick("curl");
    {
        ScopedEnv x("DISPLAY", display.name());
        install("gimp");
    }
    EXPECT_TRUE(messages().empty());
    const pid_t xterm = started_xterm();
    ASSERT_NE(xterm, 0);

    // The engine has ended; the terminal holds its result until Enter.
    expect_scans(2, ALL_INSTALLED);
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(xterm)));

    press_enter(display, xterm);
    expect_scans(2, ALL_INSTALLED);  // closing the terminal brings no scan
}

TEST_F(RunEnds, OnlyARunThatIsNoDryRunStartsAScanWhenItEnds) {
    open_and_scan();
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
    gate_env.reset();
    const std::pair<std::function<void()>, Shown> actions[] = {
        {[&] { install("gimp"); }, GIMP_INSTALLED},
        {[&] { run_in_terminal(); }, ALL_INSTALLED},  // core, development, python, node
    };
    int scanned = 1;
    size_t closed = 0;
    for (const auto& [act, after] : actions) {
        // The dry run ends before the real one starts: had it reported its
        // end, a scan for it would come first.
        set_dry_run(true);
        act();
        ASSERT_TRUE(poll_until([&] { return terminals_closed() == closed + 1; }));
        set_dry_run(false);
        act();
        ASSERT_TRUE(poll_until([&] { return terminals_closed() == closed + 2; }));
        closed += 2;
        expect_scans(++scanned, after);
    }
    EXPECT_EQ(count(slurp(record()), "Finished with exit status 0. Press Enter to close."), 4u);
}

TEST_F(RunEnds, TwoRunsEndingTogetherEachStartAScan) {
    open_and_scan();
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
    set_dry_run(false);
    install("gimp");
    run_in_terminal();
    // Both have installed; until they end, the views wait.
    ASSERT_TRUE(poll_until([&] { return waiting_engines() == 2; }, 20000));
    expect_scans(1, BEFORE);
    spit(gate(), "");
    expect_scans(3, ALL_INSTALLED);
    EXPECT_EQ(terminals_closed(), 2u);
}

TEST_F(RunEnds, ReportsThatNoRunOfThisConsoleWroteStartNothing) {
    open_and_scan();
    set_dry_run(false);
    // A status path as handed to a terminal that notes its arguments and runs nothing.
    auto handed_out = [&] {
        TerminalPath terminals({"xterm"});
        install("gimp");
        const std::string r = terminals.wait_record();
        const size_t end = r.rfind("\nfds");
        const size_t start = r.rfind("\narg ", end - 1) + 5;
        return r.substr(start, end - start);
    };
    const std::string dir = fs::path(handed_out()).parent_path();
    EXPECT_EQ(dir, tmp / "run-status");
    EXPECT_EQ(mode_of(dir), 0700u);
    const bool root = geteuid() == 0;
    if (root) {
        // Another user cannot write there at all.
        const std::string path = handed_out();
        Outcome o = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                         "echo 0 > \"$1\"", "sh", path});
        EXPECT_NE(o.status, 0);
        EXPECT_NE(o.out.find("Permission denied"), std::string::npos) << o.out;
        EXPECT_FALSE(fs::exists(path));
    }
    // Things planted under a name, then moved into place where they are made elsewhere.
    struct Case {
        const char* what;
        bool needs_root;
        std::function<void(const std::string& path)> plant;
    };
    const Case cases[] = {
        {"a report by hand under a name of its own", false,
         [&](const std::string&) { spit(dir + "/0123456789abcdef0123456789abcdef", "0\n"); }},
        {"another user's file under a name handed out", true,
         [&](const std::string& path) {
             spit(path, "0\n");
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         }},
        {"a link to a report", false,
         [&](const std::string& path) {
             spit(tmp / "elsewhere", "0\n");
             fs::create_symlink(tmp / "elsewhere", path + ".new");
             fs::rename(path + ".new", path);
         }},
        {"a pipe", false,
         [&](const std::string& path) {
             ASSERT_EQ(mkfifo((path + ".new").c_str(), 0600), 0);
             fs::rename(path + ".new", path);
         }},
    };
    int scanned = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !root) continue;
        const std::string planted = handed_out(), real = handed_out();
        c.plant(planted);
        spit(real, "0\n");  // a true report after it, handled after it
        expect_scans(++scanned, BEFORE);
        EXPECT_FALSE(fs::exists(real));
    }
}

TEST_F(RunEnds, ClosingTheConsoleLeavesARunningTerminalToFinish) {
    const int before = inotify_descriptors();
    open_and_scan();
    // The watch comes with the first run that is no dry run.
    EXPECT_EQ(inotify_descriptors(), before);
    EXPECT_FALSE(fs::exists(tmp / "run-status"));
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
    set_dry_run(false);
    install("gimp");
    ASSERT_TRUE(poll_until([&] { return waiting_engines() == 1; }, 20000));
    EXPECT_EQ(inotify_descriptors(), before + 1);
    gui.reset();
    EXPECT_EQ(inotify_descriptors(), before);
    spit(gate(), "");
    EXPECT_TRUE(poll_until([&] { return terminals_closed() == 1; }));
    EXPECT_NE(slurp(record()).find(
                  "\nengine install done\n\nFinished with exit status 0. Press Enter to close.\nterminal closed\n"),
              std::string::npos)
        << slurp(record());
}

TEST_F(RunEnds, FailedRunInARealXtermShowsUntilTheUserRefreshes) {
    open_and_scan();
    EXPECT_EQ(detail(), "inventory current");
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    const auto bin = only_xterm();
    set_dry_run(false);
    {
        // The engine installs, then ends with status 1.
        ScopedEnv x("DISPLAY", display.name());
        ScopedEnv failing("TARNWICK_TEST_EXIT", "1");
        install("gimp");
    }
    const pid_t xterm = started_xterm();
    ASSERT_NE(xterm, 0);
    expect_scans(2, GIMP_INSTALLED);
    EXPECT_EQ(detail(), "last run failed (exit status 1)");
    EXPECT_EQ(text_of(gui->header().label()), "READY");
    press_enter(display, xterm);
    EXPECT_EQ(detail(), "last run failed (exit status 1)");  // closing the terminal changes nothing

    // The user's refresh reads the machine afresh: the failure is old news.
    call({gui->software_page().refresh_button(), "invoke"});
    expect_scans(3, GIMP_INSTALLED);
    EXPECT_EQ(detail(), "inventory current");
}

TEST_F(RunEnds, FailedRunShowsUntilARunEndsWell) {
    open_and_scan();
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
    gate_env.reset();
    set_dry_run(false);
    {
        ScopedEnv failing("TARNWICK_TEST_EXIT", "100");
        install("gimp");
        expect_scans(2, GIMP_INSTALLED);
    }
    EXPECT_EQ(detail(), "last run failed (exit status 100)");
    // A dry run changes nothing and says nothing of the last real run.
    set_dry_run(true);
    install("curl");
    ASSERT_TRUE(poll_until([&] { return terminals_closed() == 2; }));
    call({gui->inventory_page().refresh_button(), "invoke"});  // the user's refresh clears it
    call({gui->notebook(), "select", gui->software_page().frame()});
    expect_scans(3, GIMP_INSTALLED);
    EXPECT_EQ(detail(), "inventory current");
    {
        ScopedEnv failing("TARNWICK_TEST_EXIT", "1");
        set_dry_run(false);
        run_in_terminal();
        expect_scans(4, ALL_INSTALLED);
    }
    EXPECT_EQ(detail(), "last run failed (exit status 1)");
    run_in_terminal();  // ends with 0
    expect_scans(5, ALL_INSTALLED);
    EXPECT_EQ(detail(), "inventory current");
}

TEST_F(RunEnds, ARestartStandsBesideAFailedRunUntilTheReportDropsIt) {
    open_and_scan();
    const auto bin = terminal_that_runs();
    set_dry_run(false);
    // The run fails after installing a kernel; the report after it asks for a restart.
    spit(machine() + ".restart", "RESTART\tkernel 6.1.0-28-amd64 is installed, 6.1.0-26-amd64 is running\n");
    {
        ScopedEnv failing("TARNWICK_TEST_EXIT", "1");
        install("gimp");
        expect_scans(2, GIMP_INSTALLED);
    }
    auto colour = [&] { return call({gui->header().detail(), "cget", "-foreground"}); };
    EXPECT_EQ(detail(), "last run failed (exit status 1)   \u2022   restart required");
    EXPECT_EQ(colour(), palette::WARNING);
    // The user's refresh clears the failure; the restart is still due.
    call({gui->software_page().refresh_button(), "invoke"});
    expect_scans(3, GIMP_INSTALLED);
    EXPECT_EQ(detail(), "restart required");
    EXPECT_EQ(colour(), palette::WARNING);
    EXPECT_TRUE(text_of(gui->software_page().summary())
                    .ends_with("   \u2022   Restart required (kernel 6.1.0-28-amd64 is installed, 6.1.0-26-amd64 is running)"));
    // Restarted: the report no longer asks.
    fs::remove(machine() + ".restart");
    call({gui->software_page().refresh_button(), "invoke"});
    expect_scans(4, GIMP_INSTALLED);
    EXPECT_EQ(detail(), "inventory current");
    EXPECT_EQ(colour(), palette::TEXT_SUB);
    EXPECT_EQ(text_of(gui->software_page().summary()).find("Restart"), std::string::npos);
}

TEST_F(RunEnds, TheBuilderPreviewFollowsTheMachineAfterARun) {
    open_and_scan();
    const std::string line = gui->builder_page().preview().label();
    const std::string sizes = "   \u2022   0.0 kB to download   \u2022   0.0 kB of disk space";
    // The Development profile: of its modules only core has something to do here.
    ASSERT_TRUE(wait_for([&] { return text_of(line) == "Selected 4: 0 to install, 1 to upgrade, 0 pulled in" + sizes; }))
        << text_of(line);
    const auto bin = terminal_that_runs();
    set_dry_run(false);
    run_in_terminal();
    expect_scans(2, machine_with(CURRENT, MISSING));
    EXPECT_TRUE(wait_for([&] { return text_of(line) == "Selected 4: 0 to install, 0 to upgrade, 0 pulled in" + sizes; }))
        << text_of(line);
}

TEST_F(RunEnds, CheckForUpdatesRefreshesTheListsAndScansAfter) {
    open_and_scan();
    ASSERT_TRUE(gui->builder_page().dry_run());  // a refresh is never a dry run, whatever the box says
    const std::string launcher = GENERATED_DIR + "/run-tarnwick-refresh.sh";
    spit(launcher, "old text\n", 0600);
    {
        // Run for real: the refresh ends, and a scan follows.
        StandInBin bin(false);
        bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
        bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
        gate_env.reset();
        call({gui->software_page().check_updates_button(), "invoke"});
        expect_scans(2, BEFORE);
    }
    EXPECT_EQ(refreshes(), 1);
    EXPECT_NE(slurp(record()).find("engine refresh done\n\nFinished with exit status 0."), std::string::npos)
        << slurp(record());
    const std::string bytes = slurp(launcher);
    EXPECT_EQ(bytes, "#!/usr/bin/env bash\nset -Eeuo pipefail\n\nexec sudo " + shell_quote(TARNWICK_SCRIPT) +
                         " --refresh-lists\n");
    EXPECT_EQ(bytes, launcher_text(build_refresh_command(TARNWICK_SCRIPT)));
    EXPECT_EQ(mode_of(launcher), 0755u);
    EXPECT_TRUE(messages().empty());
    {
        // The hand-off: the launcher and a status path, as for any run that is no dry run.
        TerminalPath terminals({"xterm"});
        call({gui->software_page().check_updates_button(), "invoke"});
        const std::string r = terminals.wait_record();
        const std::string head = "program xterm\narg -e\narg bash\narg -c\narg " + std::string(HOLD_SCRIPT) +
                                 "\narg tarnwick\narg " + launcher + "\narg " + (tmp / "run-status") + "/";
        EXPECT_EQ(r.substr(0, head.size()), head);
        EXPECT_NE(r.find("\nfds 0 1 2\n"), std::string::npos) << r;
    }
    // Without a terminal the launcher is there to run by hand.
    TerminalPath none({});
    call({gui->software_page().check_updates_button(), "invoke"});
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Run manually:\n" + launcher)}));
}

TEST_F(RunEnds, ClosingTheXtermDuringARunShowsTheRunsEndOnceItHasEnded) {
    // As a window manager's close button asks it to.
    terminal_goes_during_a_run([](const PrivateDisplay& display, pid_t xterm) {
        const std::string window = focus_xterm(display, xterm);
        const std::string title = xdotool(display, {"getwindowname", window}).out;
        ASSERT_FALSE(title.empty());
        EXPECT_EQ(run({CLOSE_WINDOW, title.substr(0, title.find('\n'))}, {"DISPLAY=" + display.name()}).status, 0);
    });
}

TEST_F(RunEnds, KillingTheXtermDuringARunShowsTheRunsEndOnceItHasEnded) {
    terminal_goes_during_a_run([](const PrivateDisplay&, pid_t xterm) { ASSERT_EQ(kill(xterm, SIGKILL), 0); });
}

TEST_F(RunEnds, CtrlCInTheXtermReachesTheRun) {
    open_and_scan();
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    const auto bin = only_xterm(true);
    const pid_t xterm = run_held_at_the_gate(display);
    ASSERT_NE(xterm, 0);
    ASSERT_FALSE(focus_xterm(display, xterm).empty());
    EXPECT_EQ(xdotool(display, {"key", "ctrl+c"}).status, 0);
    EXPECT_TRUE(poll_until([&] { return only_signal("INT"); })) << engine_signals();
    release_and_expect_end(130);
    // The terminal holds the result until Enter, as after any run.
    EXPECT_FALSE(gone(xterm));
    press_enter(display, xterm);
}

TEST_F(RunEnds, TheHistoryFollowsEveryRunThatEnds) {
    open_and_scan();
    HistoryPage& history = gui->history_page();
    auto whats = [&] {
        std::vector<std::string> out;
        for (const auto& id : gui->ui.call({history.runs_tree(), "children", ""}).elements())
            out.push_back(call({history.runs_tree(), "set", id.str(), "what"}));
        return out;
    };
    ASSERT_TRUE(wait_for([&] { return call({history.refresh_button(), "instate", "disabled"}) == "0"; }));
    EXPECT_TRUE(whats().empty());
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
    gate_env.reset();
    set_dry_run(false);
    install("gimp");
    EXPECT_TRUE(wait_for([&] { return whats().size() == 1; })) << whats().size();
    run_in_terminal();
    EXPECT_TRUE(wait_for([&] { return whats().size() == 2; })) << whats().size();
    EXPECT_EQ(whats(), (std::vector<std::string>{"Tarnwick: --modules core,development,python,node",
                                                 "Tarnwick: --packages gimp"}));
    expect_scans(3, ALL_INSTALLED);
}
