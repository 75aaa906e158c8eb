/*
 * Drives the package page and the inventory table of a Tk program through a live interpreter, and
 * checks what the widgets report back. A test typically opens the window, shows the page and fills
 * it with a tab-separated report, then reads cells, summaries and tick variables through Tcl
 * calls. Both views show the same records: the grid with check buttons and upper-case states, the
 * table with mixed-case ones. The install button turns ticks into a launcher script, which the
 * tests read back as text or run. Geometry and mapping settle only in the event loop, so checks
 * that depend on them wait or flush idle tasks first.
 */
#include "views_fixture.hpp"

#include <ctime>

using namespace tarnwick;
using namespace testing_support;

TEST_F(Views, ReportFillsTheGridAndTheTable) {
    open();
    show_page();
    fill(report());
    // The fill has to give exactly five rows before any cell is read, since the checks below
    // address rows 1 to 5 by position.
    ASSERT_EQ(page().rows().size(), 5u);
    EXPECT_EQ(grid_row(1), (std::vector<std::string>{"git", "core", "CURRENT \u2713", "1:2.39.5-0", "1:2.39.5-0"}));
    EXPECT_EQ(grid_row(2), (std::vector<std::string>{"curl", "core", "UPDATE AVAILABLE", "7.88.1-10", "7.88.1-11"}));
    EXPECT_EQ(grid_row(3), (std::vector<std::string>{"gcc", "development", "NOT INSTALLED", "(none)", "4:12.2.0-3"}));
    EXPECT_EQ(grid_row(4), (std::vector<std::string>{"torbrowser-launcher", "privacy", "UNAVAILABLE", "(none)", "(none)"}));
    EXPECT_EQ(grid_row(5), (std::vector<std::string>{"gimp", "media", "HELD", "2.10.34-1", "2.10.34-1"}));
    // winfo exists answers "1" or "0" without raising an error for an unknown path, so a row that
    // was never made can be asked for.
    EXPECT_FALSE(call({"winfo", "exists", cell(6, 0)}) == "1");  // the duplicate "git" has no row
    // Checks: locked for CURRENT, UNAVAILABLE and HELD, open otherwise; cells coloured by parity.
    const char* states[] = {"disabled", "normal", "normal", "disabled", "disabled"};
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(call({cell(r, 0), "cget", "-state"}), states[r - 1]) << r;
        // Colour follows the grid row, not the state: rows 1, 3 and 5 get #0b0505, rows 2 and 4
        // get #120707.
        for (int c = 0; c <= 4; ++c)
            EXPECT_EQ(call({cell(r, c), "cget", "-background"}), r % 2 ? "#0b0505" : "#120707") << r << "," << c;
        // Row 0 belongs to the headers, so the number in a cell's path and its grid row agree
        // without an offset.
        EXPECT_EQ(call({"dict", "get", call({"grid", "info", cell(r, 0)}), "-row"}), std::to_string(r));
    }
    EXPECT_EQ(call({cell(1, 0), "cget", "-disabledforeground"}), "#7d6666");
    EXPECT_EQ(call({cell(1, 0), "cget", "-font"}), "TkFixedFont 10");
    // One pixel of padding on the left and none on the right leaves a gap before the column, which
    // shows as the rule between columns.
    EXPECT_EQ(call({"dict", "get", call({"grid", "info", cell(2, 3)}), "-padx"}), "1 0");
    EXPECT_EQ(text_of(page().summary()),
              "Current 1   \u2022   Updates 1   \u2022   Not installed 1   \u2022   Unavailable 1   \u2022   Held 1");

    EXPECT_EQ(inventory(), (std::vector<std::vector<std::string>>{
                               {"git", "core", "Current", "1:2.39.5-0", "1:2.39.5-0"},
                               {"curl", "core", "Update available", "7.88.1-10", "7.88.1-11"},
                               {"gcc", "development", "Not installed", "(none)", "4:12.2.0-3"},
                               {"torbrowser-launcher", "privacy", "Unavailable", "(none)", "(none)"},
                               {"gimp", "media", "Held", "2.10.34-1", "2.10.34-1"}}));
    // The inventory summary has no entry for unavailable packages: the four named counts add up to
    // 4, and torbrowser-launcher appears only in the total of 5.
    EXPECT_EQ(text_of(inventory_page().summary()),
              "5 packages   \u2022   1 current   \u2022   1 updates   \u2022   1 not installed   \u2022   1 held");
    // The headers stay; the table has no tree column.
    for (int c = 0; c < 5; ++c) EXPECT_EQ(call({"winfo", "exists", page().rows_frame() + ".h" + std::to_string(c)}), "1");
    EXPECT_EQ(call({inventory_page().tree(), "cget", "-show"}), "headings");
}

// A fill replaces ticks, selection and rows rather than merging them with what was there.
TEST_F(Views, RefillStartsOver) {
    open();
    show_page();
    fill(report());
    tick(2);
    tick(3);
    // The children of the empty item are the top-level rows, so this selects the whole table
    // before the second fill has to clear it.
    call({inventory_page().tree(), "selection", "set", call({inventory_page().tree(), "children", ""})});
    fill(report());
    for (const auto& row : page().rows())
        EXPECT_EQ(gui->ui.get_var(row.tick).str(), "0") << row.record.package;
    EXPECT_EQ(call({inventory_page().tree(), "selection"}), "");
    EXPECT_EQ(inventory().size(), 5u);
    EXPECT_EQ(call({"llength", call({"grid", "slaves", page().rows_frame()})}), "30");  // 5 headers + 5 rows of 5

    // Text without a PACKAGE record counts as an empty report: the rows go, the headers stay and
    // the summaries fall to zero.
    fill("no records here\n");
    EXPECT_EQ(call({"grid", "slaves", page().rows_frame(), "-row", 1}), "");
    // Five slaves are left, the headers alone; before this fill there were 30.
    EXPECT_EQ(call({"llength", call({"grid", "slaves", page().rows_frame()})}), "5");
    EXPECT_TRUE(page().rows().empty());
    EXPECT_EQ(call({"array", "size", "::tarnwick::pkg"}), "0");  // no tick outlives its fill
    EXPECT_TRUE(inventory().empty());
    // The first four counts are printed even at zero, while Held is left out once no package is
    // held.
    EXPECT_EQ(text_of(page().summary()),
              "Current 0   \u2022   Updates 0   \u2022   Not installed 0   \u2022   Unavailable 0");
    EXPECT_EQ(text_of(inventory_page().summary()),
              "0 packages   \u2022   0 current   \u2022   0 updates   \u2022   0 not installed");
    fill("PACKAGE\tcore\tsolo\tNOT_INSTALLED\t\t1\n");
    EXPECT_EQ(text_of(inventory_page().summary()),
              "1 packages   \u2022   0 current   \u2022   0 updates   \u2022   1 not installed");
}

// Headers and cells must share column edges at several window widths, and rows must follow each
// other without gaps.
TEST_F(Views, EveryCellLiesUnderItsHeader) {
    open();
    show_page();
    fill(report());
    call({"update", "idletasks"});
    // The widths go up and then down, so columns have to shrink as well as stretch.
    for (int w : {1040, 1300, 950}) {
        call({"wm", "geometry", ".", std::to_string(w) + "x790"});
        // Once the resize has settled the grid is as wide as the canvas.
        ASSERT_TRUE(wait_for([&] {
            call({"update", "idletasks"});
            // The canvas may be up to 80 pixels narrower than the window, which leaves room for
            // what lies beside it. Waiting for the frame to match the canvas keeps the loop below
            // from measuring a half-finished resize.
            return num({"winfo", "width", page().canvas()}) > w - 80 &&
                   num({"winfo", "width", page().rows_frame()}) == num({"winfo", "width", page().canvas()});
        }, 5000)) << w;
        for (int c = 0; c < 5; ++c) {
            if (c > 0) {  // a 1-pixel rule between each two columns
                EXPECT_EQ(num({"winfo", "x", header(c)}),
                          num({"winfo", "x", header(c - 1)}) + num({"winfo", "width", header(c - 1)}) + 1) << c;
            }
            // The expected y starts at the header's lower edge and grows by the height of the cell
            // just checked, so an overlap or a gap shows at the first row that has it.
            int y = num({"winfo", "height", header(c)});
            for (int r = 1; r <= 5; ++r) {
                EXPECT_EQ(num({"winfo", "x", cell(r, c)}), num({"winfo", "x", header(c)})) << r << "," << c;
                EXPECT_EQ(num({"winfo", "width", cell(r, c)}), num({"winfo", "width", header(c)})) << r << "," << c;
                EXPECT_EQ(num({"winfo", "y", cell(r, c)}), y) << r << "," << c;  // no gap between rows
                y += num({"winfo", "height", cell(r, c)});
                // Exactly one widget may sit in a grid position; a leftover from an earlier layout
                // would make this list longer.
                EXPECT_EQ(call({"grid", "slaves", page().rows_frame(), "-row", r, "-column", c}), cell(r, c));
            }
        }
    }
}

// Checks the drawn pixels, because the configured colours and padding alone do not prove what
// reaches the screen.
TEST_F(Views, ScreenshotShowsRowColoursAndColumnRules) {
    PrivateDisplayScope display;
    ASSERT_TRUE(display.ok());
    // GoogleTest has already run SetUp on the shared display by the time the body starts. Running
    // the pair again while the scope is active builds the window on the private server instead.
    TearDown();
    SetUp();
    open();
    show_page();
    fill(report());
    // The last cell of the second row being mapped shows that the two rows sampled below are on
    // screen.
    ASSERT_TRUE(wait_for([&] { return call({"winfo", "ismapped", cell(2, 4)}) == "1"; }, 5000));
    pump(100);  // let the rows draw
    Image img = screenshot(call({"winfo", "id", page().rows_frame()}), tmp / "rows.ppm");
    // A failed capture comes back as an empty image, and at() checks no bounds, so the test has to
    // stop here before it reads a pixel.
    ASSERT_GT(img.width, 0);
    for (int r = 1; r <= 2; ++r) {
        const int y = num({"winfo", "y", cell(r, 0)}) + 2;  // inside the top padding, above the text
        for (int c = 0; c < 5; ++c) {
            // Sampling 3 pixels in from the right edge stays on the fill: a cell at x 100 and 200
            // wide covers 100 to 299, and the sample is taken at 297.
            const int right = num({"winfo", "x", cell(r, c)}) + num({"winfo", "width", cell(r, c)}) - 3;
            EXPECT_EQ(img.at(right, y), r == 1 ? "#0b0505" : "#120707") << "row " << r << ", column " << c;
            if (c > 0) {
                // The pixel just left of a cell lies in its one-pixel padding, so it must have the
                // colour of the rule and not that of the row.
                EXPECT_EQ(img.at(num({"winfo", "x", cell(r, c)}) - 1, y), "#080303") << "rule before " << c;
            }
        }
    }
    // The window and interpreter are given up while DISPLAY still names the private server, since
    // the scope puts the old value back only when the body ends. GoogleTest calls TearDown once
    // more after that.
    TearDown();
    interp = nullptr;
}

// A long report is shown through a small set of cells. Ticks therefore have to belong to the
// package and not to the widget that happens to show it.
TEST_F(Views, TenThousandPackagesScrollAndKeepTheirTicks) {
    open();
    show_page();
    fill(many(10000));
    EXPECT_TRUE(fills_the_height());
    // Only the rows in view exist, however long the report.
    EXPECT_LT(page().grid().rows_in_view(), 60u);
    // The frame asks for less than two canvas heights, so its size follows the view and not the
    // 10000 rows.
    EXPECT_LT(num({"winfo", "reqheight", page().rows_frame()}), 2 * num({"winfo", "height", page().canvas()}));

    scroll({"moveto", "1.0"});
    EXPECT_TRUE(last_package_wholly_in_view());
    EXPECT_TRUE(fills_the_height());
    // The second number of the scrollbar's pair is the end of the view as a fraction; 1.0 means
    // that the last package is reached.
    EXPECT_EQ(call({"lindex", call({scrollbar(), "get"}), 1}), "1.0");

    // Tick one package near the end and one near the top, as a user would.
    auto tick_shown = [&](const std::string& name) {
        const auto names = shown();
        const auto it = std::find(names.begin(), names.end(), name);
        // The assertion leaves only this lambda, so after a failure the test goes on without the
        // tick.
        ASSERT_NE(it, names.end()) << name;
        // Positions in the list count from 0 and cells from 1 because of the header row: the first
        // name shown is ticked through cell 1.
        call({cell(static_cast<int>(it - names.begin()) + 1, 0), "invoke"});
    };
    tick_shown("pkg9990");
    scroll({"moveto", "0"});
    tick_shown("pkg5");
    // The jumps and page steps show other packages in the same cells, which would expose a tick
    // left behind in a widget.
    for (const char* f : {"0.5", "0.25", "0.75"}) scroll({"moveto", f});
    for (int i = 0; i < 20; ++i) scroll({"scroll", "1", "pages"});
    scroll({"moveto", "0"});
    // Back at the top, the row of pkg5 shows its tick, and its neighbours none.
    for (int s = 1; s <= 8; ++s) {
        const std::string var = call({cell(s, 0), "cget", "-variable"});
        EXPECT_EQ(gui->ui.get_var(var).str(), s == 5 ? "1" : "0") << text_of(cell(s, 0));
        // At the top, cell s must be bound to the variable of package s again, whatever it showed
        // during the scrolling.
        EXPECT_EQ(var, SoftwareGrid::tick_var(static_cast<size_t>(s)));
    }
    scroll({"moveto", "1.0"});
    // Rows count from 0, so pkg9990 is at index 9989, while its tick variable carries the number
    // 9990.
    EXPECT_EQ(gui->ui.get_var(page().rows()[9989].tick).str(), "1");
    // The last row shown holds pkg10000, so pkg9990 sits ten rows above it: with 30 rows shown
    // that is cell 20.
    EXPECT_EQ(call({cell(static_cast<int>(shown().size()) - 10, 0), "cget", "-variable"}),
              SoftwareGrid::tick_var(9990));

    {
        // With no terminal to be found the launcher is still written, and its text is what matters
        // here.
        TerminalPath none({});
        call({page().install_button(), "invoke"});
    }
    // pkg5 comes first although pkg9990 was ticked before it, because names are passed in report
    // order. Neither needs to be in view.
    EXPECT_EQ(slurp(package_launcher()),
              launcher_text("sudo " + TARNWICK_SCRIPT + " --dry-run --packages pkg5,pkg9990"));

    // A small report afterwards shrinks the grid back to its rows.
    fill(report());
    EXPECT_EQ(shown(), (std::vector<std::string>{"git", "curl", "gcc", "torbrowser-launcher", "gimp"}));
    EXPECT_EQ(call({"llength", call({"grid", "slaves", page().rows_frame()})}), "30");
    EXPECT_EQ(call({"winfo", "exists", cell(6, 0)}), "0");
    // The five rows fit as a whole, so the scrollbar spans its full range and the earlier scroll
    // position is gone.
    EXPECT_EQ(call({scrollbar(), "get"}), "0.0 1.0");
}

// Pages through the whole report and collects the names, so a row skipped at a page boundary would
// be noticed.
TEST_F(Views, FiftyThousandPackagesAreEachReachable) {
    open();
    show_page();
    fill(many(50000, "UPDATE_AVAILABLE"));
    std::vector<std::string> seen;
    for (int step = 0; step < 100000; ++step) {
        // Neighbouring views can share rows, so a name is added only if its number, the text after
        // "pkg", is higher than the last one collected.
        for (const auto& name : gridded_names())
            if (seen.empty() || std::stoi(name.substr(3)) > std::stoi(seen.back().substr(3))) seen.push_back(name);
        // The sum of the top index and the rows in view reaches 50000 when the last package is on
        // screen, which ends the walk.
        if (page().grid().top() + page().grid().rows_in_view() >= 50000) break;
        const size_t before = page().grid().top();
        scroll({"scroll", "1", "pages"});
        // A page step that does not move the view fails at once, instead of repeating until the
        // step limit.
        ASSERT_GT(page().grid().top(), before);
    }
    ASSERT_EQ(seen.size(), 50000u);
    // The names must run from pkg1 upward without a break: a skipped pkg26 would put pkg27 at
    // index 25 and fail there.
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], "pkg" + std::to_string(i + 1));
    EXPECT_TRUE(fills_the_height());
}

// Covers the moveto and scroll forms that a Tk scrollbar sends to its command, including values
// out of range and malformed words.
TEST_F(Views, ScrollbarProtocol) {
    open();
    show_page();
    fill(many(10000));
    // The last row in view counts as cut off by the lower edge, so a page is one row less than the
    // number in view.
    const size_t whole = page().grid().rows_in_view() - 1;  // the rows wholly in view
    scroll({"moveto", "0.5"});
    // Half of 10000 gives a top index of 5000, counted from 0, which is pkg5001.
    EXPECT_EQ(shown().front(), "pkg5001");
    scroll({"scroll", "3", "units"});
    EXPECT_EQ(shown().front(), "pkg5004");
    scroll({"scroll", "-1", "pages"});
    // A page back moves by the whole rows only: with 24 of them the view goes from pkg5004 to
    // pkg4980.
    EXPECT_EQ(shown().front(), "pkg" + std::to_string(5004 - whole));
    const auto view = tk::Obj(gui->ui.call({scrollbar(), "get"})).elements();
    // The fractions count from 0 and cover only rows wholly in view. With 24 such rows the view
    // starts at 4979 / 10000 = 0.4979 and ends at 0.5003.
    EXPECT_DOUBLE_EQ(std::stod(view.at(0).str()), (5003.0 - static_cast<double>(whole)) / 10000);
    EXPECT_DOUBLE_EQ(std::stod(view.at(1).str()), 5003.0 / 10000);
    // Going far past the start stops at the first package, and a fraction above 1 stops at the
    // last view.
    scroll({"scroll", "-1000", "pages"});
    EXPECT_EQ(shown().front(), "pkg1");
    scroll({"moveto", "7"});
    EXPECT_TRUE(last_package_wholly_in_view());
    // A fraction that is no number, an unknown unit and an unknown subcommand must each raise a
    // Tcl error and not be ignored.
    for (auto bad : {std::vector<std::string>{"moveto", "x"}, {"scroll", "1", "lines"}, {"jump"}}) {
        std::vector<tk::Obj> cmd{tk::Obj::text("::tarnwick::software_yview")};
        for (const auto& w : bad) cmd.push_back(tk::Obj::text(w));
        EXPECT_THROW(gui->ui.call(cmd), tk::TclError) << bad[0];
    }
    // The refused commands must leave the rows filling the view as before.
    EXPECT_TRUE(fills_the_height());
}

TEST_F(Views, ResizingKeepsTheRowsFillingTheHeight) {
    open();
    show_page();
    fill(many(300));
    for (bool at_end : {false, true}) {
        if (at_end) scroll({"moveto", "1.0"});
        // Heights alternate between larger and smaller, so rows have to be added as well as taken
        // away.
        for (int h : {790, 1000, 700, 950, 690}) {
            call({"wm", "geometry", ".", "1040x" + std::to_string(h)});
            ASSERT_TRUE(wait_for([&] {
                call({"update", "idletasks"});
                return num({"winfo", "height", "."}) == h && fills_the_height();
            }, 5000)) << h << ": " << fills_the_height().message();
            if (at_end) {
                // Each new height is followed by another jump to the end, so the test requires
                // that the last package can be reached there, not that the view stays at the end
                // during a resize.
                scroll({"moveto", "1.0"});
                EXPECT_TRUE(last_package_wholly_in_view()) << h;
            }
        }
    }
}

// Names, modules and versions here read as Tcl, as shell code or as widget options. They have to
// arrive as plain text in both views and in the launcher.
TEST_F(Views, HostileReportIsShownLiterallyAndNeverRuns) {
    open();
    // Wide enough for every text whole.
    call({"wm", "geometry", ".", "1800x790"});
    show_page();
    fill(hostile());
    ASSERT_TRUE(wait_for([&] { return num({"winfo", "width", page().canvas()}) > 1700; }, 5000));
    // The table's tab is selected and given its width too, so that both views have been laid out
    // before the canary is looked for.
    call({gui->notebook(), "select", inventory_page().frame()});
    ASSERT_TRUE(wait_for([&] { return num({"winfo", "width", inventory_page().tree()}) > 1700; }, 5000));
    call({"update"});
    pump(100);
    // The canary is the file that the embedded touch commands would create, so its absence shows
    // that none of them ran while the views were filled and drawn.
    EXPECT_FALSE(fs::exists(canary()));
    const std::string c = canary();
    EXPECT_EQ(grid_row(1), (std::vector<std::string>{"[exec touch " + c + "]", "[exec touch " + c + "]",
                                                     "NOT INSTALLED", "$env(HOME)", "[exec touch " + c + "]"}));
    EXPECT_EQ(grid_row(2), (std::vector<std::string>{"$env(HOME)", "{", "UPDATE AVAILABLE", "}", "\\"}));
    EXPECT_EQ(grid_row(3), (std::vector<std::string>{"{", ";", "NOT INSTALLED", "-text", ";"}));
    EXPECT_EQ(grid_row(4), (std::vector<std::string>{"}", "-text", "NOT INSTALLED", "a b", "x"}));
    EXPECT_EQ(grid_row(5), (std::vector<std::string>{"name with spaces", "web stack", "NOT INSTALLED", "\"", "'"}));
    // The literals are split after the escapes because a hex escape takes in every hex digit that
    // follows: unsplit, the "a" of "and" would become part of \xb1.
    EXPECT_EQ(grid_row(6), (std::vector<std::string>{"\xc3\xb1" "and\xc3\xba", "m\xc3\xa9" "dias", "NOT INSTALLED", "1.0", "2.0"}));
    EXPECT_EQ(grid_row(7), (std::vector<std::string>{"\\", "x", "NOT INSTALLED", "%W", "%d"}));
    EXPECT_EQ(grid_row(8), (std::vector<std::string>{"$(touch " + c + ")", "y", "NOT INSTALLED", "`id`", "a(b)"}));
    EXPECT_EQ(grid_row(9), (std::vector<std::string>{"pkg(1)", "z", "NOT INSTALLED", "::tarnwick::dry_run", "-command"}));
    EXPECT_EQ(grid_row(10), (std::vector<std::string>{"-text", "[exec touch x]", "CURRENT \u2713", "", ""}));
    EXPECT_EQ(inventory().at(1), (std::vector<std::string>{"$env(HOME)", "{", "Update available", "}", "\\"}));
    EXPECT_EQ(inventory().at(9), (std::vector<std::string>{"-text", "[exec touch x]", "Current", "", ""}));
    // Tick variables are the program's own names, whatever the packages are called.
    for (size_t i = 0; i < page().rows().size(); ++i)
        EXPECT_EQ(page().rows()[i].tick, "::tarnwick::pkg(" + std::to_string(i + 1) + ")");
    // One package has this variable's name as its installed version, yet the variable keeps its
    // value.
    EXPECT_EQ(gui->ui.get_var("::tarnwick::dry_run").str(), "1");

    // Installing them quotes every name: a stand-in sudo shows the words bash passes on.
    for (int r = 1; r <= 9; ++r) tick(r);
    TempDir bin;
    // The script prints one argument per line, so a name split at a space or expanded by the shell
    // would change the output.
    spit(bin.path() / "sudo", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n", 0755);
    {
        TerminalPath none({});
        call({page().install_button(), "invoke"});
    }
    EXPECT_FALSE(fs::exists(canary()));
    // The directory with this sudo comes first in PATH, so the launcher finds it before the
    // system's own.
    Outcome o = run({package_launcher()}, {"PATH=" + bin.path().string() + ":/usr/bin:/bin"}, false);
    EXPECT_EQ(o.status, 0);
    std::string names;
    for (int r = 1; r <= 9; ++r)
        names += (r > 1 ? "," : "") + page().rows()[static_cast<size_t>(r - 1)].record.package;
    // The names have to arrive as a single argument joined by commas, spaces and quotes included.
    EXPECT_EQ(o.out, TARNWICK_SCRIPT + "\n--dry-run\n--packages\n" + names + "\n");
    // Looked for again because this time bash has read the names, and an unquoted $(touch ...)
    // would have run.
    EXPECT_FALSE(fs::exists(canary()));
}

// Follows the install button through its outcomes: nothing to do, a terminal started, no terminal
// found and a launcher that cannot be written.
TEST_F(Views, InstallOrUpdateSelected) {
    open();
    show_page();
    const std::string rep =
        "PACKAGE\tcore\tgit\tCURRENT\t1\t1\n"
        "PACKAGE\tcore\tcurl\tUPDATE_AVAILABLE\t1\t2\n"
        "PACKAGE\tmedia\tgimp\tNOT_INSTALLED\t\t2\n"
        "PACKAGE\tprivacy\ttor\tUNAVAILABLE\t\t\n"
        "PACKAGE\tdesktop\tfoo\tHELD\t1\t1\n"
        "PACKAGE\tdesktop\tvlc\tNOT_INSTALLED\t\t3\n";
    fill(rep);
    const std::string install = page().install_button();
    const std::string nothing = box("info", "Select software marked UPDATE AVAILABLE or NOT INSTALLED.");

    // Nothing ticked, or only rows of other states ticked (even locked ones).
    for (std::vector<int> ticks : {std::vector<int>{}, {1, 4, 5}}) {
        forget_messages();
        fill(rep);
        // Tk ignores invoke on a disabled check button, so locked rows need this helper to get a
        // tick.
        for (int r : ticks) tick(r);
        call({install, "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{nothing}));
        EXPECT_FALSE(fs::exists(package_launcher()));
    }

    // Ticked in any order, passed in report order; other states ignored; a terminal starts.
    forget_messages();
    // Ticked as vlc, curl, gimp, while the launcher below lists curl,gimp,vlc.
    call({cell(6, 0), "invoke"});
    call({cell(2, 0), "invoke"});
    call({cell(3, 0), "invoke"});
    tick(1);
    tick(5);
    {
        TerminalPath terminals({"xterm"});
        call({install, "invoke"});
        // After bash -c SCRIPT, the next word becomes $0 and the one after it $1, so the script
        // gets the launcher's path as its first argument.
        EXPECT_EQ(terminals.wait_record(), "program xterm\narg -e\narg bash\narg -c\narg " + std::string(HOLD_SCRIPT) +
                                               "\narg tarnwick\narg " + package_launcher() + "\nfds 0 1 2\n");
    }
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(slurp(package_launcher()),
              launcher_text("sudo " + TARNWICK_SCRIPT + " --dry-run --packages curl,gimp,vlc"));
    EXPECT_EQ(mode_of(package_launcher()), 0755u);
    // The ticks stay after an install.
    EXPECT_EQ(gui->ui.get_var(page().rows()[1].tick).str(), "1");

    // Dry run follows the builder's box; without a terminal the path is shown.
    call({gui->builder_page().frame() + ".profile.dry_run", "invoke"});
    {
        TerminalPath none({});
        call({install, "invoke"});
    }
    EXPECT_EQ(slurp(package_launcher()), launcher_text("sudo " + TARNWICK_SCRIPT + " --packages curl,gimp,vlc"));
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Run manually:\n" + package_launcher())}));

    // A launcher that cannot be written: an error box and no terminal.
    forget_messages();
    // Without its directory the launcher cannot be created, which gives the "No such file or
    // directory" in the message.
    fs::remove_all(GENERATED_DIR);
    // A terminal is on offer this time, so a missing record can only mean that the failed write
    // kept it from being started.
    TerminalPath terminals({"xterm"});
    call({install, "invoke"});
    EXPECT_EQ(messages(), (std::vector<std::string>{box(
                              "error", "Cannot write " + package_launcher() + ": No such file or directory")}));
    EXPECT_FALSE(fs::exists(terminals.record()));
}

namespace {

// A report with a package name, an installed and a candidate version of 24
// characters each, and one of 40 that no column at the default size holds.
const std::string LONG_VALUES =
    "PACKAGE\tsystem\tlibreoffice-help-en-gb-with-a-long-name\tUPDATE_AVAILABLE\t"
    "4:7.4.7-1+deb12u8~bpo12+1.debian.local.1\t4:24.2.7-1~bpo12+1+deb12u1.debian.local\n"
    "PACKAGE\tdesktop\tthunderbird\tPHASED\t1:128.10.0esr-1~deb12u11\t1:153.9.0esr-1~deb12u1.1\n"
    "PACKAGE\tcore\tgit\tCURRENT\t1:2.39.5-0\t1:2.39.5-0\n";

}  // namespace

// Runs a real scan with an engine script instead of filling in a report, and checks how the ten
// packages look in both views and which of them can be installed.
TEST_F(Views, EveryStateTheEngineDefines) {
    // 5400 seconds are one and a half hours, which the label rounds down to "1 hour ago".
    ScopedEnv age("TARNWICK_TEST_LISTS_AGE", "5400");
    use_engine("every_state.sh");
    open();
    show_page();
    // The scan ends in the event loop, so both signs are awaited: the ten rows and the header's
    // return to READY.
    ASSERT_TRUE(wait_for([&] { return page().rows().size() == 10 && text_of(gui->header().label()) == "READY"; }))
        << "the scan of every_state.sh";
    // The columns are name, module, state in the grid, state in the table and state of the check
    // button.
    const std::vector<std::vector<std::string>> shown = {
        {"git", "core", "CURRENT \u2713", "Current", "disabled"},
        {"curl", "core", "SECURITY UPDATE", "Security update", "normal"},
        {"gcc", "development", "NOT INSTALLED", "Not installed", "normal"},
        {"torbrowser-launcher", "privacy", "UNAVAILABLE", "Unavailable", "disabled"},
        {"gimp", "media", "HELD", "Held", "disabled"},
        {"thunderbird", "desktop", "PHASED", "Phased", "normal"},
        {"imagemagick", "media", "BROKEN", "Broken", "normal"},
        {"firefox-esr", "desktop", "UPDATE AVAILABLE", "Update available", "normal"},
        {"libssl3", "system", "SECURITY UPDATE", "Security update", "normal"},
        {"tzdata", "system", "UPDATE AVAILABLE", "Update available", "normal"},
    };
    const auto table = inventory();
    ASSERT_EQ(table.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        const auto row = grid_row(r);
        EXPECT_EQ((std::vector<std::string>{row[0], row[1], row[2]}),
                  (std::vector<std::string>{shown[i][0], shown[i][1], shown[i][2]}));
        EXPECT_EQ(table[i].at(2), shown[i][3]) << shown[i][0];
        EXPECT_EQ(call({cell(r, 0), "cget", "-state"}), shown[i][4]) << shown[i][0];
    }
    // A locked HELD row looks like a CURRENT one: its name is dimmed alike.
    EXPECT_EQ(call({cell(5, 0), "cget", "-disabledforeground"}), call({cell(1, 0), "cget", "-disabledforeground"}));
    // Security updates count as updates: curl and libssl3 together with firefox-esr and tzdata
    // make 4, of which 2 are security.
    EXPECT_EQ(text_of(page().summary()),
              "Current 1   \u2022   Updates 4 (2 security)   \u2022   Not installed 1   \u2022   Unavailable 1   \u2022   "
              "Held 1   \u2022   Phased 1   \u2022   Broken 1");
    EXPECT_EQ(text_of(inventory_page().summary()),
              "10 packages   \u2022   1 current   \u2022   4 updates (2 security)   \u2022   1 not installed   \u2022   "
              "1 held   \u2022   1 phased   \u2022   1 broken");
    EXPECT_EQ(text_of(page().lists_label()), "Package lists from 1 hour ago");

    // "Select All Updates" ticks the updates and leaves every other tick as it was.
    auto ticked = [&] {
        std::vector<std::string> names;
        for (const auto& row : page().rows())
            if (gui->ui.get_var(row.tick).as_bool()) names.push_back(row.record.package);
        return names;
    };
    // gcc is not installed and so no update; ticked by hand first, it shows that the button adds
    // ticks without clearing others.
    call({cell(3, 0), "invoke"});
    call({page().select_updates_button(), "invoke"});
    EXPECT_EQ(ticked(), (std::vector<std::string>{"curl", "gcc", "firefox-esr", "libssl3", "tzdata"}));
    {
        TerminalPath none({});
        call({page().install_button(), "invoke"});
    }
    EXPECT_EQ(slurp(package_launcher()),
              launcher_text("sudo " + TARNWICK_SCRIPT + " --dry-run --packages curl,gcc,firefox-esr,libssl3,tzdata"));

    // Every row ticked, the locked ones too: the install takes updates,
    // missing, phased and broken packages, in report order.
    for (int r = 1; r <= 10; ++r) tick(r);
    {
        TerminalPath none({});
        call({page().install_button(), "invoke"});
    }
    EXPECT_EQ(slurp(package_launcher()),
              launcher_text("sudo " + TARNWICK_SCRIPT +
                            " --dry-run --packages curl,gcc,thunderbird,imagemagick,firefox-esr,libssl3,tzdata"));
}

// The label rounds an age down to its largest whole unit and changes style when the lists are old.
TEST_F(Views, PackageListsAge) {
    open();
    show_page();
    struct Case {
        long long age;  // seconds; below 0: no LISTS line
        const char* text;
        const char* style;
    };
    // Three days still have the ordinary style and eight days the warning, so the change lies
    // somewhere between them. A missing time is reported as unknown and is no warning.
    const Case cases[] = {
        {30, "Package lists from less than a minute ago", "Sub.TLabel"},
        {90 * 60, "Package lists from 1 hour ago", "Sub.TLabel"},
        {3 * 86400, "Package lists from 3 days ago", "Sub.TLabel"},
        {8 * 86400, "Package lists from 8 days ago", "Warning.TLabel"},
        {-1, "Package lists: unknown age", "Sub.TLabel"},
    };
    for (const auto& c : cases) {
        std::string text = "PACKAGE\tcore\tgit\tCURRENT\t1\t1\n";
        // The LISTS line carries a point in time in Unix seconds, not an age, so the age is taken
        // off the present time. The 30-second case leaves half a minute of slack before its text
        // would change.
        if (c.age >= 0) text += "LISTS\t" + std::to_string(static_cast<long long>(std::time(nullptr)) - c.age) + "\n";
        gui->_populate_software(text);
        EXPECT_EQ(text_of(page().lists_label()), c.text);
        EXPECT_EQ(call({page().lists_label(), "cget", "-style"}), c.style) << c.text;
    }
    // The warning is the theme's amber; the ordinary look its secondary text.
    EXPECT_EQ(call({"ttk::style", "lookup", "Warning.TLabel", "-foreground"}), "#f2c14e");
    EXPECT_EQ(call({"ttk::style", "lookup", "Sub.TLabel", "-foreground"}), "#9a8580");
}

// A version is shown whole where it fits; otherwise it ends in an ellipsis and a tooltip gives the
// full text, in the grid and in the table alike.
TEST_F(Views, VersionsShowWholeOrShortenedWithATooltip) {
    // The tooltips follow crossing events, and the X server sends real ones
    // too: on a display shared with other tests, a window of theirs that
    // maps or unmaps over this one under the pointer makes the widget there
    // see <Leave> or <Enter> between the events this test generates, and
    // the tip it waits for is hidden again (the table covers the middle of
    // the screen, where the pointer rests). On a display of its own, with
    // the pointer outside the window, only this test's events arrive.
    PrivateDisplayScope display;
    ASSERT_TRUE(display.ok());
    // The fixture was set up on the shared display before the body began, so it is rebuilt here
    // under the private one.
    TearDown();
    SetUp();
    open();
    call({"wm", "geometry", ".", "1040x790+0+0"});
    show_page();
    // Moves the real pointer to a spot beyond the 1040 by 790 window, so that it rests on no
    // widget.
    call({"event", "generate", ".", "<Motion>", "-warp", 1, "-x", 1270, "-y", 1010});
    fill(LONG_VALUES);
    call({"update", "idletasks"});
    const std::string thunderbird = "1:153.9.0esr-1~deb12u1.1";
    ASSERT_EQ(thunderbird.size(), 24u);
    // Every cell asks for no more than it has, in every row.
    for (int r = 1; r <= 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_LE(num({"winfo", "reqwidth", cell(r, c)}), num({"winfo", "width", cell(r, c)})) << r << "," << c;
    EXPECT_EQ(text_of(cell(2, 3)), "1:128.10.0esr-1~deb12u11");
    EXPECT_EQ(text_of(cell(2, 4)), thunderbird);
    // Too long for any room there is: shortened, and whole beside the pointer.
    const std::string& whole = page().rows()[0].record.candidate;
    const std::string cut = text_of(cell(1, 4));
    ASSERT_NE(cut, whole);
    // The ellipsis takes three bytes in UTF-8, hence the 3 in the substr calls here and below.
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
    // What stands before the ellipsis must be the unchanged beginning of the value.
    EXPECT_EQ(whole.substr(0, cut.size() - 3), cut.substr(0, cut.size() - 3));
    const std::string tip = page().grid().tooltip().path();
    call({"event", "generate", cell(1, 4), "<Enter>"});
    ASSERT_TRUE(wait_for([&] { return call({"winfo", "ismapped", tip}) == "1"; }, 5000)) << "the tooltip";
    EXPECT_EQ(text_of(page().grid().tooltip().label()), whole);
    call({"event", "generate", cell(1, 4), "<Leave>"});
    // No wait here: leaving the cell has to hide the tooltip at once.
    EXPECT_EQ(call({"winfo", "ismapped", tip}), "0");
    // A value shown whole has no tooltip.
    call({"event", "generate", cell(2, 4), "<Enter>"});
    // Twice the tooltip's delay is long enough for one to have come up if the cell had asked for
    // it.
    pump(2 * static_cast<int>(tk::Tooltip::DELAY.count()));
    EXPECT_EQ(call({"winfo", "ismapped", tip}), "0");

    // The table likewise: each value fits its cell (Tk keeps 4 pixels either
    // side of a cell's text), or is shortened and shows whole on a rest.
    call({gui->notebook(), "select", inventory_page().frame()});
    const std::string tree = inventory_page().tree();
    ASSERT_TRUE(wait_for([&] { return num({"winfo", "width", tree}) > 800; }, 5000));
    call({"update"});
    const auto items = gui->ui.call({tree, "children", ""}).elements();
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < items.size(); ++i) {
        for (const char* column : {"software", "module", "state", "installed", "candidate"}) {
            const std::string value = call({tree, "set", items[i].str(), column});
            const auto box = tk::Obj(gui->ui.call({tree, "bbox", items[i].str(), column})).elements();
            // Tk gives an empty list for a cell that is not visible, so the size is checked before
            // the width at index 2 is used.
            ASSERT_EQ(box.size(), 4u);
            // The 8 is the 4 pixels on either side of the text: a value measuring 180 pixels needs
            // a cell at least 188 wide.
            EXPECT_LE(num({"font", "measure", "TkFixedFont 10", value}) + 8, box[2].as_long()) << value;
        }
    }
    EXPECT_EQ(call({tree, "set", items[1].str(), "candidate"}), thunderbird);
    const std::string shortened = call({tree, "set", items[0].str(), "candidate"});
    EXPECT_EQ(shortened.substr(shortened.size() - 3), "\u2026");
    const auto box = tk::Obj(gui->ui.call({tree, "bbox", items[0].str(), "candidate"})).elements();
    // The point lies 10 pixels in from the cell's left edge and halfway down: a box of 700 40 200
    // 20 gives 710, 50.
    const long x = box[0].as_long() + 10, y = box[1].as_long() + box[3].as_long() / 2;
    // The table is a single widget, so its tooltip depends on where the pointer is inside it, and
    // a motion event with a position takes the place of <Enter>.
    call({"event", "generate", tree, "<Motion>", "-x", x, "-y", y});
    const std::string table_tip = inventory_page().tooltip().path();
    ASSERT_TRUE(wait_for([&] { return call({"winfo", "ismapped", table_tip}) == "1"; }, 5000)) << "the tooltip";
    EXPECT_EQ(text_of(inventory_page().tooltip().label()), whole);
    // The window has to go before the scope ends and DISPLAY changes back.
    TearDown();
    interp = nullptr;
}
