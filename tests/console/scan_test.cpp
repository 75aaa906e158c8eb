/*
 * Drives engine scans through the window and checks what the user sees while a scan runs, after it
 * succeeds and after it fails. Where a test needs an engine, it puts the script in place and sets
 * the script's environment before open(), because the start-up timer soon launches a scan by
 * itself. A scan is followed through its page's refresh button, which is disabled while the scan
 * runs, so a wait for it to be enabled again marks the end. The last test runs the built program
 * as a child process instead, on a display of its own.
 */
#include "window_fixture.hpp"

#include <langinfo.h>
#include <signal.h>

using namespace tarnwick;
using namespace testing_support;

class Scan : public Gui {
protected:
    bool disabled(const std::string& button) { return call({button, "instate", "disabled"}) == "1"; }
    std::string detail() { return text_of(gui->header().detail()); }
    bool ready() { return text_of(gui->header().label()) == "READY"; }
    // The empty item is the table's root, so this counts the top-level rows.
    long inventory_rows() { return std::stol(call({"llength", call({gui->inventory_page().tree(), "children", ""})})); }
    // Gives the row's values as one Tcl list in string form, in which the tests look for a run's
    // name. An empty table gives an empty string instead of an index past the end.
    std::string first_inventory_row() {
        auto rows = gui->ui.call({gui->inventory_page().tree(), "children", ""}).elements();
        return rows.empty() ? "" : call({gui->inventory_page().tree(), "item", rows[0].str(), "-values"});
    }
    const std::string known = "PACKAGE\tcore\tknown\tCURRENT\t1\t1\n";
};

// No use_engine here, so there is no script to run. The start-up scan gives up silently, while a
// scan the user asks for answers with an error box. Neither leaves a busy text or a disabled
// button behind.
TEST_F(Scan, MissingEntryScript) {
    open();
    pump(400);  // past the start timer
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(text_of(gui->software_page().summary()), "Waiting for inventory scan...");
    EXPECT_TRUE(ready());
    EXPECT_EQ(detail(), "");
    EXPECT_FALSE(disabled(gui->software_page().refresh_button()));

    call({gui->builder_page().frame() + ".actions.scan", "invoke"});
    EXPECT_EQ(messages(), (std::vector<std::string>{box("error", "Installer not found:\n" + TARNWICK_SCRIPT)}));
    EXPECT_EQ(call({gui->notebook(), "select"}), gui->builder_page().frame());
    EXPECT_EQ(text_of(gui->inventory_page().summary()), "Installed package inventory");
    EXPECT_FALSE(disabled(gui->inventory_page().refresh_button()));
    EXPECT_TRUE(ready());
}

TEST_F(Scan, StartupScanRunsAndFillsBothViews) {
    setenv("TARNWICK_TEST_DELAY", "1", 1);
    use_engine("slow_report.sh");
    open();
    EXPECT_EQ(text_of(gui->software_page().summary()), "Waiting for inventory scan...");  // not before 200 ms
    // Waits for the timer to start the scan. The busy state lasts as long as the delayed engine
    // runs, so the checks of it follow at once.
    ASSERT_TRUE(wait_for([&] { return disabled(gui->software_page().refresh_button()); }, 2000));
    EXPECT_EQ(text_of(gui->software_page().summary()), "Reading installed software and update state...");
    EXPECT_EQ(text_of(gui->header().label()), "WORKING");
    EXPECT_EQ(detail(), "Scanning  \u2022  software inventory");
    EXPECT_EQ(call({gui->notebook(), "select"}), gui->builder_page().frame());
    ASSERT_TRUE(wait_for([&] { return ready(); }));
    EXPECT_EQ(detail(), "inventory current");
    EXPECT_FALSE(disabled(gui->software_page().refresh_button()));
    EXPECT_EQ(text_of(gui->software_page().summary()),
              "Current 1   \u2022   Updates 1   \u2022   Not installed 1   \u2022   Unavailable 1");
    // The software scan fills the inventory table too, but does not bring that page to the front.
    EXPECT_EQ(inventory_rows(), 5);
    EXPECT_EQ(call({gui->notebook(), "select"}), gui->builder_page().frame());
}

TEST_F(Scan, InventoryScanBringsItsPageToTheFront) {
    setenv("TARNWICK_TEST_DELAY", "1", 1);
    use_engine("slow_report.sh");
    open();
    // invoke runs the button's command before it returns, so the page change, the busy texts and
    // the disabled button are checked without a wait.
    call({gui->inventory_page().refresh_button(), "invoke"});
    EXPECT_EQ(call({gui->notebook(), "select"}), gui->inventory_page().frame());
    EXPECT_EQ(text_of(gui->inventory_page().summary()), "Refreshing installed package inventory...");
    EXPECT_TRUE(disabled(gui->inventory_page().refresh_button()));
    EXPECT_EQ(detail(), "Scanning  \u2022  installed software");
    ASSERT_TRUE(wait_for([&] { return !disabled(gui->inventory_page().refresh_button()); }));
    EXPECT_EQ(text_of(gui->inventory_page().summary()),
              "5 packages   \u2022   1 current   \u2022   1 updates   \u2022   1 not installed");
    EXPECT_EQ(detail(), "inventory current");
}

// Both views get one known row, then both scans fail. The row and its selection must survive, and
// the failure shows in the summaries and the header's detail.
TEST_F(Scan, FailuresLeaveTheViewsAsTheyWere) {
    // The defaults suit an engine that starts and ends by itself. The case that is denied its
    // start overrides mode, and the hanging one overrides limit_ms.
    struct Case {
        const char* engine;
        std::string inventory_error;  // after "Inventory scan failed: "
        int limit_ms = 20000;
        mode_t mode = 0755;
    };
    const std::string script = tmp / "engine/tarnwick.sh";
    const Case cases[] = {
        {"fail_after_records.sh", "unknown error"},
        {"error_text.sh", "dpkg status unreadable: /var/lib/dpkg/status"},
        {"silent_failure.sh", "unknown error"},
        {"report.sh", "Cannot start " + script + ": Permission denied", 20000, 0644},
        {"hang.sh", "The engine did not finish within 800 ms and was stopped", 800},
        // Tk takes the locale from the environment; the byte is invalid in UTF-8 and ASCII alike.
        {"invalid_bytes.sh", std::string("The engine's output is not valid text in the locale's encoding (") +
                                 nl_langinfo(CODESET) + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        use_engine(c.engine);
        chmod(script.c_str(), c.mode);
        open();
        gui->scan_limit = std::chrono::milliseconds(c.limit_ms);
        gui->_populate_software(known);
        gui->_populate_inventory(known);
        // With a single row the list of children is just that row's id, so it serves as the
        // selection to set and as the value to compare afterwards.
        call({gui->inventory_page().tree(), "selection", "set", call({gui->inventory_page().tree(), "children", ""})});
        // Root may run a script without its execute bit; start the scans as a user does.
        chmod(tmp.path().c_str(), 0755);
        // Another user needs search permission on both directories to reach the script. Without it
        // the other cases would end in a permission error instead of their own.
        chmod((tmp.path() / "engine").c_str(), 0755);
        {
            AsNobody nobody;
            call({gui->software_page().refresh_button(), "invoke"});
            call({gui->inventory_page().refresh_button(), "invoke"});
        }
        ASSERT_TRUE(wait_for([&] {
            return !disabled(gui->software_page().refresh_button()) && !disabled(gui->inventory_page().refresh_button());
        }));
        EXPECT_EQ(text_of(gui->software_page().summary()), "Software scan failed");
        EXPECT_EQ(text_of(gui->inventory_page().summary()), "Inventory scan failed: " + c.inventory_error);
        EXPECT_TRUE(ready());
        EXPECT_EQ(detail(), "scan failed");
        EXPECT_EQ(inventory_rows(), 1);
        EXPECT_EQ(gui->software_page().rows().size(), 1u);
        EXPECT_EQ(call({gui->inventory_page().tree(), "selection"}), call({gui->inventory_page().tree(), "children", ""}));
        // gtest calls SetUp and TearDown once per test, so the loop renews the window itself.
        // Ending on SetUp leaves a fixture for the framework's closing TearDown.
        TearDown();
        SetUp();
    }
}

// The engine fills its error stream while it prints the report. A program that read one pipe to
// its end before the other would leave the engine blocked on a full pipe, and the scan would not
// finish.
TEST_F(Scan, LargeErrorOutputWhileTheReportIsPrinted) {
    use_engine("flood.sh");
    open();
    call({gui->inventory_page().refresh_button(), "invoke"});
    ASSERT_TRUE(wait_for([&] { return !disabled(gui->inventory_page().refresh_button()); }, 60000));
    EXPECT_EQ(inventory_rows(), 201);
    EXPECT_EQ(detail(), "inventory current");
}

TEST_F(Scan, OverlappingScans) {
    use_engine("sequenced.sh");
    setenv("TARNWICK_TEST_SEQ", (tmp / "seq").c_str(), 1);
    // Run 1 is the start-up scan; of the two overlapping runs the first is
    // slow and the second quick, so the second finishes first.
    setenv("TARNWICK_TEST_DELAYS", "0 1.5 0.3", 1);
    open();
    ASSERT_TRUE(wait_for([&] { return gui->software_page().rows().size() == 1; }));
    call({gui->software_page().refresh_button(), "invoke"});
    EXPECT_EQ(detail(), "Scanning  \u2022  software inventory");
    // The software scan's engine has taken run number 2 before the next starts.
    ASSERT_TRUE(wait_for([&] { return slurp(tmp / "seq") == "2\n"; }, 10000));
    // Run 2 is already counted, so this scan is run 3 with the delay 0.3 and overtakes run 2 with
    // its 1.5.
    call({gui->builder_page().frame() + ".actions.scan", "invoke"});
    EXPECT_EQ(detail(), "Scanning  \u2022  installed software");
    EXPECT_TRUE(disabled(gui->software_page().refresh_button()));
    EXPECT_TRUE(disabled(gui->inventory_page().refresh_button()));

    // The inventory scan ends first: READY while the software scan still runs.
    ASSERT_TRUE(wait_for([&] { return !disabled(gui->inventory_page().refresh_button()); }));
    EXPECT_TRUE(ready());
    EXPECT_EQ(detail(), "inventory current");
    EXPECT_TRUE(disabled(gui->software_page().refresh_button()));
    EXPECT_NE(first_inventory_row().find("run3"), std::string::npos);

    // The last successful finish wins.
    ASSERT_TRUE(wait_for([&] { return !disabled(gui->software_page().refresh_button()); }));
    EXPECT_NE(first_inventory_row().find("run2"), std::string::npos);
    EXPECT_EQ(gui->software_page().rows().at(0).record.package, "run2");
    EXPECT_EQ(detail(), "inventory current");
}


TEST_F(Scan, ClosingTheWindowWhileScansRunEndsTheProgram) {
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    // The program in a project tree whose engine never finishes.
    fs::create_directories(tmp.path() / "proj/build");
    fs::copy_file(TARNWICK_BINARY, tmp / "proj/build/tarnwick");
    chmod((tmp / "proj/build/tarnwick").c_str(), 0755);
    const std::string hang = tmp / "proj/tarnwick.sh";
    fs::copy_file(std::string(ENGINES_DIR) + "/hang.sh", hang);
    chmod(hang.c_str(), 0755);
    const std::string mark = tmp / "engine-pid";
    int errpipe[2];
    ASSERT_EQ(pipe(errpipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TARNWICK_TEST_MARK", mark.c_str(), 1);
        setenv("DISPLAY", display.name().c_str(), 1);
        dup2(errpipe[1], 2);
        dup2(errpipe[1], 1);
        close(errpipe[0]);
        execl((tmp / "proj/build/tarnwick").c_str(), "tarnwick", nullptr);
        // Reached if execl fails. _exit leaves without running the exit handlers the child copied
        // from the test process.
        _exit(127);
    }
    // While the parent holds a write end, the read to the end of the output further down could not
    // see that end.
    close(errpipe[1]);
    // Wait until the engine runs, then close the window as a window manager would.
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running = !slurp(mark).empty();
    }
    ASSERT_TRUE(running);
    EXPECT_EQ(run({CLOSE_WINDOW, "Tarnwick 2.0.4 | Environment Builder"}, {"DISPLAY=" + display.name()}).status, 0);
    int status = -1;
    bool ended = false;
    // Polls for up to 300 times 10 ms, about 3 seconds. WNOHANG makes waitpid return 0 while the
    // program still runs instead of blocking.
    for (int i = 0; i < 300 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    // Kills and reaps a program that did not end, so that the test can go on; ended stays false
    // and fails the check below.
    if (!ended) {
        kill(pid, SIGKILL);
        status = wait_child(pid, "the program to end on SIGKILL");
    }
    const std::string output = read_to_end(errpipe[0], std::chrono::steady_clock::now() + WAIT_LIMIT,
                                           "the program's output to end");
    close(errpipe[0]);
    // The engine does not end by itself, so the test kills it by the process id it left in the
    // mark file.
    kill(static_cast<pid_t>(std::stol(slurp(mark))), SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(output, "");
}
