/*
 * Builds the real window through the Gui fixture and reads its state back with Tk commands, along
 * with the launcher file that construction writes. Timing carries much of the meaning: after
 * open() no event has been handled yet, while pump() lets timers fire and the layout settle.
 * Checks before a pump therefore see what the constructor did, and checks after it what the event
 * loop added. The last test destroys the window while work is still pending and keeps the
 * interpreter running to catch anything left behind.
 */
#include "window_fixture.hpp"

#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"

using namespace tarnwick;
using namespace testing_support;

TEST_F(Gui, StateAfterConstruction) {
    open();
    // This is the place given at construction; the first repaint with a real width moves the
    // indicator to 998.
    EXPECT_EQ(call({gui->header().canvas(), "coords", gui->header().work_window()}), "1000.0 14.0");
    EXPECT_EQ(call({"wm", "title", "."}), "Tarnwick 2.0.4 | Environment Builder");
    EXPECT_EQ(call({"wm", "minsize", "."}), "900 680");
    EXPECT_EQ(call({".", "cget", "-background"}), "#080303");
    pump(300);
    // Tk knows the real size only once the window has been mapped and laid out, hence the pump
    // before this check.
    EXPECT_EQ(call({"winfo", "width", "."}), "1040");
    EXPECT_EQ(call({"winfo", "height", "."}), "790");

    std::vector<std::string> tab_texts;
    for (const auto& t : tk::Obj(gui->ui.call({gui->notebook(), "tabs"})).elements())
        tab_texts.push_back(call({gui->notebook(), "tab", t.str(), "-text"}));
    EXPECT_EQ(tab_texts, (std::vector<std::string>{"Environment Builder", "Software Selection", "Installed Software",
                                                   "History", "Fleet"}));
    EXPECT_EQ(call({gui->notebook(), "select"}), gui->builder_page().frame());

    const std::string combo = gui->builder_page().frame() + ".profile.combo";
    // The values come back as a Tcl list, so names containing spaces are in braces.
    EXPECT_EQ(call({combo, "cget", "-values"}),
              "Minimal Development {Python Development} {Web Development} {Network / Security} Server Media "
              "Privacy {Full Workstation} Custom");
    EXPECT_EQ(call({combo, "cget", "-state"}), "readonly");
    EXPECT_EQ(call({combo, "get"}), "Development");
    EXPECT_EQ(call({gui->builder_page().frame() + ".profile.dry_run", "instate", "selected"}), "1");
    EXPECT_EQ(call({gui->builder_page().frame() + ".profile.auto_save", "instate", "selected"}), "1");
    // The labels are collected in the order of MODULES, the same order in which the keys appear
    // after --modules in the command below.
    std::vector<std::string> ticked;
    for (const auto& m : MODULES) {
        const std::string check = gui->builder_page().frame() + ".modules." + std::string(m.key);
        if (call({check, "instate", "selected"}) == "1") ticked.push_back(call({check, "cget", "-text"}));
    }
    EXPECT_EQ(ticked, (std::vector<std::string>{"Core Tools", "Development Toolchain", "Python Environment",
                                                "Node.js Environment"}));
    // Desktop Tools at row 3, column 1; nothing at row 3, column 2.
    EXPECT_EQ(call({"dict", "get", call({"grid", "info", gui->builder_page().frame() + ".modules.desktop"}), "-row"}), "3");
    EXPECT_EQ(call({"dict", "get", call({"grid", "info", gui->builder_page().frame() + ".modules.desktop"}), "-column"}), "1");
    EXPECT_EQ(call({"grid", "slaves", gui->builder_page().frame() + ".modules", "-row", 3, "-column", 2}), "");

    const std::string command = "sudo " + TARNWICK_SCRIPT + " --dry-run --modules core,development,python,node";
    EXPECT_EQ(command_box(), command);
    // The box and the file must carry the same command, so the expected file text is built from
    // the string just compared with the box.
    EXPECT_EQ(slurp(launcher()), launcher_text(command));
    EXPECT_EQ(mode_of(launcher()), 0755u);

    // The notes box takes no typing.
    const std::string notes = gui->builder_page().frame() + ".notes.text";
    EXPECT_EQ(call({notes, "cget", "-state"}), "disabled");
    EXPECT_EQ(call({notes, "get", "1.0", "2.0"}), "\u2022 Dry Run is enabled by default.\n");

    // The indicator.
    EXPECT_EQ(text_of(gui->header().label()), "READY");
    EXPECT_EQ(text_of(gui->header().detail()), "");
    EXPECT_EQ(call({gui->header().led(), "cget", "-foreground"}), "#62d394");
    EXPECT_EQ(call({"winfo", "height", gui->header().canvas()}), "74");
    EXPECT_EQ(text_of(gui->software_page().summary()), "Waiting for inventory scan...");
    EXPECT_EQ(text_of(gui->inventory_page().summary()), "Installed package inventory");
    // No engine script was put in place for this test, yet the 300 ms of timers above must not
    // have brought up a message box.
    EXPECT_TRUE(messages().empty());
}

TEST_F(Gui, ConstructionRewritesAnOldLauncher) {
    // Writing into an existing file keeps its mode, so starting from 0600 shows that the rewrite
    // sets the permissions as well as the text.
    spit(launcher(), "#!/bin/sh\necho old\n", 0600);
    open();
    EXPECT_NE(slurp(launcher()).find("--modules core,development,python,node"), std::string::npos);
    EXPECT_EQ(mode_of(launcher()), 0755u);
}

TEST_F(Gui, FailedFirstWriteIsShownOnceTheLoopRuns) {
    // SetUp made this a directory. With a plain file in its place, opening the launcher beneath it
    // fails even for root, which permission bits would not ensure.
    fs::remove_all(GENERATED_DIR);
    spit(GENERATED_DIR, "a file where the directory should be\n");
    open();
    EXPECT_TRUE(messages().empty());  // nothing during construction
    EXPECT_EQ(command_box(), "sudo " + TARNWICK_SCRIPT + " --dry-run --modules core,development,python,node");
    pump(200);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], box("error", "Cannot write " + launcher() + ": Not a directory"));
}

TEST_F(Gui, CanvasItemsAndFirstRepaint) {
    open();
    // Before the first layout the canvas is 1 by 1: one line, indicator at (-13, 14).
    gui->_paint_header_gradient();
    // Ids are separated by spaces, so a result without a space holds at most one; the coordinates
    // checked next show that it exists.
    EXPECT_EQ(call({gui->header().canvas(), "find", "withtag", "header_gradient"}).find(' '), std::string::npos);
    EXPECT_EQ(call({gui->header().canvas(), "coords", "header_gradient"}), "0.0 0.0 1.0 0.0");
    // The indicator stands 14 pixels in from the right edge: 1 - 14 = -13 here, and 1012 - 14 =
    // 998 after the layout.
    EXPECT_EQ(call({gui->header().canvas(), "coords", gui->header().work_window()}), "-13.0 14.0");
    pump(300);
    // One line per pixel of height. The line painted by hand above must have been replaced, or
    // there would be 75.
    EXPECT_EQ(call({"llength", call({gui->header().canvas(), "find", "withtag", "header_gradient"})}), "74");
    EXPECT_EQ(call({gui->header().canvas(), "coords", gui->header().work_window()}), "998.0 14.0");  // canvas is 1012 wide
    EXPECT_EQ(call({"winfo", "width", gui->header().canvas()}), "1012");
}

// Commands, timers and widgets go with the window: the start timer, the
// animation steps and a scan result that come after its end reach nothing.
TEST_F(Gui, EventsAfterTheWindowIsDestroyedReachNothingOfIt) {
    use_engine("slow_report.sh");
    setenv("TARNWICK_TEST_DELAY", "0.3", 1);
    // Tcl hands errors from timers and event handlers to bgerror. The variable comes into being
    // with the first such error, so its absence later means there were none.
    eval("proc bgerror {msg} { lappend ::test::bgerrors $msg }");
    // The first round destroys the window with its start timer still pending, the second once the
    // scan is under way. Both use the same interpreter, so the second open() also needs the first
    // window's names to be free again.
    for (bool scanning : {false, true}) {
        open();
        if (scanning) {
            ASSERT_TRUE(wait_for([&] { return text_of(gui->header().label()) == "WORKING"; }, 5000));
        }
        gui.reset();
        // pump ends by checking that "." is mapped, so destroying the GUI has to leave the main
        // window itself alive and take away only .root.
        pump(500);  // past the start timer, two animation steps and the scan's end
        EXPECT_EQ(eval("info commands ::tarnwick::*"), "") << "scanning: " << scanning;
        EXPECT_EQ(eval("winfo exists .root"), "0");
        // The streamed eval runs only when the check fails, and then the variable it reads exists.
        EXPECT_EQ(eval("info exists ::test::bgerrors"), "0") << eval("join [set ::test::bgerrors] \\n");
    }
}
