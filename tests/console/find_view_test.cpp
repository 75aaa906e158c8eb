// Finding packages on both pages: search, "Show:", sorting, ticks that stay
// with their packages, the grid's keys and wheel, the details pane and the
// bars at the window's sizes.
#include "views_fixture.hpp"

#include "common/palette.hpp"

using namespace tarnwick;
using namespace testing_support;

namespace {

using Names = std::vector<std::string>;

const Names EVERY = {"git",         "curl",        "gcc",     "torbrowser-launcher", "gimp",
                     "thunderbird", "imagemagick", "firefox-esr", "libssl3",         "tzdata"};

}  // namespace

class Finding : public Views {
protected:
    // The window on package_info.sh's report (every_state.sh), scanned.
    void open_every_state() {
        use_engine("package_info.sh");
        open();
        show_page();
        ASSERT_TRUE(wait_for([&] { return page().rows().size() == 10 && text_of(gui->header().label()) == "READY"; }))
            << "the scan of package_info.sh";
    }
    // Keys reach the window that has the keyboard focus: a test of keys has a
    // display of its own (display must be ok), where nothing else takes it.
    void open_alone(const PrivateDisplayScope& display, bool every_state = true) {
        ASSERT_TRUE(display.ok());
        TearDown();
        SetUp();
        if (every_state) open_every_state();
        else {
            open();
            show_page();
        }
        // Without a window manager the focus follows the pointer.
        call({"event", "generate", ".", "<Motion>", "-warp", 1, "-x", 20, "-y", 20});
        call({"update"});
    }
    void close_alone() {
        TearDown();
        interp = nullptr;
    }
    const FindBar& bar() { return page().find_bar(); }
    // Types into a search field as a user would: the field's text is replaced.
    void search(const FindBar& b, const std::string& text) {
        call({b.entry(), "delete", 0, "end"});
        call({b.entry(), "insert", 0, text});
    }
    void choose(const FindBar& b, const std::string& label) {
        call({b.show_box(), "set", label});
        call({"event", "generate", b.show_box(), "<<ComboboxSelected>>"});
    }
    Names table_names() {
        Names names;
        for (const auto& row : inventory()) names.push_back(row.at(0));
        return names;
    }
    Names ticked() {
        Names names;
        for (const auto& row : page().rows())
            if (gui->ui.get_var(row.tick).as_bool()) names.push_back(row.record.package);
        return names;
    }
    void press(const std::string& key) { call({"event", "generate", page().canvas(), "<Key-" + key + ">"}); }
    void click_heading(int c) { call({"event", "generate", header(c), "<ButtonPress-1>"}); }
    void click_table_heading(const char* column) {
        // What a click on the heading runs.
        eval(call({inventory_page().tree(), "heading", column, "-command"}));
    }
    std::string details_text(DetailsPane& pane) { return call({pane.text(), "get", "1.0", "end-1c"}); }
    bool answered(DetailsPane& pane) { return wait_for([&] { return !pane.waiting(); }, 10000); }
};

TEST_F(Finding, SearchAndShowNarrowBothPages) {
    open_every_state();
    const std::string summary = text_of(page().summary());
    const std::string inventory_summary = text_of(inventory_page().summary());
    struct Case {
        const char* search;
        const char* show;
        Names shown;
    };
    const Case cases[] = {
        {"LIB", "All", {"libssl3"}},
        {"media", "All", {"gimp", "imagemagick"}},
        {"", "Updates", {"curl", "thunderbird", "firefox-esr", "libssl3", "tzdata"}},
        {"", "Security updates", {"curl", "libssl3"}},
        {"", "Not installed", {"gcc"}},
        {"", "Installed", {"git", "curl", "gimp", "thunderbird", "imagemagick", "firefox-esr", "libssl3", "tzdata"}},
        {"", "Needs attention", {"torbrowser-launcher", "gimp", "thunderbird", "imagemagick"}},
        {"SYSTEM", "Updates", {"libssl3", "tzdata"}},
        {"nothing-like-it", "All", {}},
        {"", "All", EVERY},
    };
    for (const auto& c : cases) {
        for (const FindBar* b : {&page().find_bar(), &inventory_page().find_bar()}) {
            search(*b, c.search);
            choose(*b, c.show);
        }
        EXPECT_EQ(gridded_names(), c.shown) << c.search << " / " << c.show;
        EXPECT_EQ(table_names(), c.shown) << c.search << " / " << c.show;
        const std::string showing = c.shown.size() == EVERY.size() && std::string(c.search).empty()
                                        ? ""
                                        : "Showing " + std::to_string(c.shown.size()) + " of 10";
        EXPECT_EQ(text_of(bar().showing()), showing) << c.search << " / " << c.show;
        EXPECT_EQ(text_of(inventory_page().find_bar().showing()), showing) << c.search << " / " << c.show;
        // The count lines keep counting the whole report.
        EXPECT_EQ(text_of(page().summary()), summary);
        EXPECT_EQ(text_of(inventory_page().summary()), inventory_summary);
    }
    // A refill keeps what narrows the view.
    search(bar(), "gi");
    EXPECT_EQ(gridded_names(), (Names{"git", "gimp", "imagemagick"}));
    gui->_populate_software(report());
    EXPECT_EQ(gridded_names(), (Names{"git", "gimp"}));
    EXPECT_EQ(text_of(bar().showing()), "Showing 2 of 5");
}

TEST_F(Finding, TicksStayWithTheirPackages) {
    open_every_state();
    call({cell(2, 0), "invoke"});  // curl
    EXPECT_EQ(text_of(page().selected_label()), "1 selected");
    search(bar(), "gcc");
    ASSERT_EQ(gridded_names(), (Names{"gcc"}));
    call({cell(1, 0), "invoke"});
    EXPECT_EQ(text_of(page().selected_label()), "2 selected");
    // Sorted both ways and narrowed again: each row shows its own tick.
    search(bar(), "");
    click_heading(0);
    click_heading(0);
    for (size_t s = 0; s < EVERY.size(); ++s) {
        const std::string name = text_of(cell(static_cast<int>(s) + 1, 0));
        const std::string var = call({cell(static_cast<int>(s) + 1, 0), "cget", "-variable"});
        EXPECT_EQ(gui->ui.get_var(var).str(), name == "curl" || name == "gcc" ? "1" : "0") << name;
    }
    // "Install / Update Selected" takes the ticked rows, shown or not, in report order.
    search(bar(), "thunder");
    {
        TerminalPath none({});
        call({page().install_button(), "invoke"});
    }
    EXPECT_EQ(slurp(package_launcher()), launcher_text("sudo " + TARNWICK_SCRIPT + " --dry-run --packages curl,gcc"));

    // "Select All Updates" ticks the updates among those shown, and only
    // the security ones under "Security updates".
    search(bar(), "");
    call({page().clear_button(), "invoke"});
    EXPECT_TRUE(ticked().empty());
    EXPECT_EQ(text_of(page().selected_label()), "");
    choose(bar(), "Security updates");
    call({page().select_updates_button(), "invoke"});
    EXPECT_EQ(ticked(), (Names{"curl", "libssl3"}));
    EXPECT_EQ(text_of(page().selected_label()), "2 selected");
    choose(bar(), "All");
    search(bar(), "fire");
    call({page().select_updates_button(), "invoke"});
    EXPECT_EQ(ticked(), (Names{"curl", "firefox-esr", "libssl3"}));
    search(bar(), "");
    call({page().select_updates_button(), "invoke"});
    EXPECT_EQ(ticked(), (Names{"curl", "firefox-esr", "libssl3", "tzdata"}));
}

TEST_F(Finding, HeadingClicksSortTheGridAndTheTable) {
    open_every_state();
    EXPECT_EQ(gridded_names(), EVERY);  // the report's order until the first click
    const Names by_name = {"curl", "firefox-esr", "gcc", "gimp", "git", "imagemagick", "libssl3", "thunderbird",
                           "torbrowser-launcher", "tzdata"};
    const Names by_need = {"imagemagick", "curl", "libssl3", "firefox-esr", "tzdata", "thunderbird", "gimp", "gcc",
                           "torbrowser-launcher", "git"};
    const Names by_module = {"git", "curl", "thunderbird", "firefox-esr", "gcc", "gimp", "imagemagick",
                             "torbrowser-launcher", "libssl3", "tzdata"};
    struct Step {
        int column;
        const char* table_column;
        Names shown;
        const char* heading;  // the grid's heading clicked, as it reads after
        const char* table_heading;
    };
    const Step steps[] = {
        {0, "software", by_name, "SOFTWARE \u25b2", "Software \u25b2"},
        {0, "software", Names(by_name.rbegin(), by_name.rend()), "SOFTWARE \u25bc", "Software \u25bc"},
        {2, "state", by_need, "STATE \u25b2", "State \u25b2"},
        {1, "module", by_module, "MODULE \u25b2", "Module \u25b2"},
    };
    for (const auto& s : steps) {
        click_heading(s.column);
        click_table_heading(s.table_column);
        EXPECT_EQ(gridded_names(), s.shown) << s.heading;
        EXPECT_EQ(table_names(), s.shown) << s.table_heading;
        EXPECT_EQ(text_of(header(s.column)), s.heading);
        EXPECT_EQ(call({inventory_page().tree(), "heading", s.table_column, "-text"}), s.table_heading);
        for (int c = 0; c < 5; ++c) {
            if (c == s.column) continue;
            EXPECT_EQ(text_of(header(c)), GRID_COLUMNS[c].heading);  // no mark
        }
    }
    // Every cell still lies under its heading, whose text grew by the mark.
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(num({"winfo", "x", cell(1, c)}), num({"winfo", "x", header(c)})) << c;
        EXPECT_LE(num({"winfo", "reqwidth", header(c)}), num({"winfo", "width", header(c)})) << c;
    }
}

TEST_F(Finding, KeysMoveTheHighlightAndTick) {
    PrivateDisplayScope display;
    open_alone(display);
    choose(bar(), "Updates");
    ASSERT_EQ(gridded_names(), (Names{"curl", "thunderbird", "firefox-esr", "libssl3", "tzdata"}));
    call({"event", "generate", cell(1, 2), "<ButtonPress-1>"});
    call({"update"});
    EXPECT_EQ(call({"focus"}), page().canvas());
    EXPECT_EQ(page().grid().cursor(), 0u);
    for (int i = 0; i < 3; ++i) press("Down");
    press("space");
    EXPECT_EQ(ticked(), (Names{"libssl3"}));
    // The highlight is drawn in the theme's colour, on that row alone.
    for (int r = 1; r <= 5; ++r)
        EXPECT_EQ(call({cell(r, 3), "cget", "-background"}) == palette::SELECTED, r == 4) << r;
    press("space");
    EXPECT_TRUE(ticked().empty());
    // Space on a locked row changes nothing.
    choose(bar(), "Needs attention");
    ASSERT_EQ(gridded_names(), (Names{"torbrowser-launcher", "gimp", "thunderbird", "imagemagick"}));
    call({"event", "generate", cell(2, 4), "<ButtonPress-1>"});
    press("space");
    press("Up");
    press("space");
    EXPECT_TRUE(ticked().empty());
    press("End");
    press("space");
    EXPECT_EQ(ticked(), (Names{"imagemagick"}));

    // Ctrl+F anywhere on the page puts the focus in the search field, and
    // Escape there empties it.
    call({"event", "generate", page().canvas(), "<Control-f>"});
    EXPECT_EQ(call({"focus"}), bar().entry());
    call({"event", "generate", bar().entry(), "<Key-x>"});
    EXPECT_EQ(call({bar().entry(), "get"}), "x");
    EXPECT_EQ(text_of(bar().showing()), "Showing 0 of 10");
    call({"event", "generate", bar().entry(), "<Escape>"});
    EXPECT_EQ(call({bar().entry(), "get"}), "");
    EXPECT_EQ(text_of(bar().showing()), "Showing 4 of 10");  // "Needs attention" still narrows
    // Tab goes from the field to Show, and on to the grid, never to a check in it.
    Names order;
    std::string w = bar().entry();
    for (int i = 0; i < 40 && w != page().canvas(); ++i) {
        w = call({"tk_focusNext", w});
        order.push_back(w);
        EXPECT_EQ(w.find(page().rows_frame()), std::string::npos) << w;
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), bar().show_box());
    EXPECT_EQ(order.back(), page().canvas());
    close_alone();
}

TEST_F(Finding, KeysAndWheelScrollAVirtualGrid) {
    PrivateDisplayScope display;
    open_alone(display, false);
    fill(many(5000));
    call({"focus", page().canvas()});
    call({"update"});
    EXPECT_EQ(page().grid().cursor(), 0u);  // the grid reached by the keyboard highlights its top row
    press("End");
    EXPECT_EQ(page().grid().cursor(), 4999u);
    EXPECT_TRUE(last_package_wholly_in_view());
    press("Home");
    EXPECT_EQ(page().grid().top(), 0u);
    const size_t page_rows = page().grid().rows_in_view() - 1;  // the last one may show in part
    press("Next");
    EXPECT_GE(page().grid().cursor(), page_rows);
    EXPECT_TRUE(fills_the_height());
    press("Prior");
    EXPECT_EQ(page().grid().cursor(), 0u);
    // The wheel: three rows a step, X11's buttons and <MouseWheel> alike, on a cell as on the canvas.
    call({"event", "generate", cell(2, 3), "<Button-5>"});
    EXPECT_EQ(page().grid().top(), 3u);
    call({"event", "generate", page().canvas(), "<MouseWheel>", "-delta", -120});
    EXPECT_EQ(page().grid().top(), 6u);
    call({"event", "generate", cell(1, 0), "<Button-4>"});
    EXPECT_EQ(page().grid().top(), 3u);
    EXPECT_EQ(shown().front(), "pkg4");
    EXPECT_TRUE(fills_the_height());

    // A press on the check of the bottom row, which shows only in part,
    // scrolls nothing: on X11 the press itself ticks (the check's own
    // binding, after the grid's), and it ticks the package pressed on.
    const auto names = shown();
    const int bottom = static_cast<int>(names.size());
    const size_t top = page().grid().top();
    call({"event", "generate", cell(bottom, 0), "<ButtonPress-1>"});
    EXPECT_EQ(page().grid().top(), top);
    EXPECT_EQ(ticked(), (Names{names.back()}));
    close_alone();
}

TEST_F(Finding, DetailsPaneShowsTheEnginesWords) {
    TempDir done;
    ScopedEnv delay("TARNWICK_TEST_INFO_DELAY", "1");
    ScopedEnv marker("TARNWICK_TEST_INFO_DONE", done / "firefox");
    PrivateDisplayScope display;
    open_alone(display);
    DetailsPane& pane = page().details();
    EXPECT_EQ(call({"winfo", "ismapped", pane.frame()}), "0");
    call({"event", "generate", cell(2, 2), "<ButtonPress-1>"});  // curl's state cell
    EXPECT_EQ(pane.asked(), "curl");
    ASSERT_TRUE(answered(pane));
    call({"update"});
    EXPECT_EQ(call({"winfo", "ismapped", pane.frame()}), "1");
    EXPECT_EQ(details_text(pane),
              "command line tool for transferring data with URL syntax\n"
              "curl is a command line tool for transferring data with URL syntax,\n"
              "supporting DICT, FILE, FTP and more.\n"
              "\n"
              "This package provides the [curl] tool; $HOME {stays} text.\n"
              "Download 315.7 kB   \u2022   Installed 512.0 kB   \u2022   From bookworm-security   \u2022   "
              "https://curl.se/\n"
              "7.88.1-10+deb12u12 from bookworm-security");
    EXPECT_EQ(call({pane.text(), "tag", "names", "1.0"}), "summary");
    EXPECT_EQ(call({pane.text(), "tag", "cget", "summary", "-font"}), "TkDefaultFont 10 bold");
    // The details sit below the grid, as wide as the page.
    EXPECT_GE(num({"winfo", "y", pane.frame()}),
              num({"winfo", "y", page().canvas()}) + num({"winfo", "height", page().canvas()}));
    EXPECT_EQ(call({"winfo", "ismapped", cell(2, 0)}), "1");

    struct Case {
        int row;
        const char* text;
    };
    const Case cases[] = {
        {5, "GNU Image Manipulation Program\nGIMP is an advanced picture editor.\n"
            "Download 4.3 MB   \u2022   Installed 19.5 MB   \u2022   From bookworm\non hold (apt-mark hold)"},
        {3, "GNU C compiler\nDownload 5.2 kB"},
        {1, "No details of git: tarnwick: no package named git"},
    };
    for (const auto& c : cases) {
        call({"event", "generate", cell(c.row, 4), "<ButtonPress-1>"});
        ASSERT_TRUE(answered(pane)) << c.row;
        EXPECT_EQ(details_text(pane), c.text);
    }
    // Enter on the highlighted row asks too; the check keeps ticking the row
    // and asks nothing.
    press("Down");
    press("Return");
    EXPECT_EQ(pane.asked(), "curl");
    ASSERT_TRUE(answered(pane));
    call({cell(3, 0), "invoke"});
    EXPECT_EQ(pane.asked(), "curl");
    EXPECT_EQ(ticked(), (Names{"gcc"}));

    // Two quick clicks: the slow answer for the first comes last and is not shown.
    call({"event", "generate", cell(8, 3), "<ButtonPress-1>"});  // firefox-esr, a second to answer
    EXPECT_EQ(pane.asked(), "firefox-esr");
    call({"event", "generate", cell(5, 3), "<ButtonPress-1>"});  // gimp
    ASSERT_TRUE(answered(pane));
    EXPECT_TRUE(details_text(pane).starts_with("GNU Image Manipulation Program")) << details_text(pane);
    ASSERT_TRUE(poll_until([&] { return fs::exists(done / "firefox"); }));
    pump(300);  // the slow answer reaches the event loop
    EXPECT_TRUE(details_text(pane).starts_with("GNU Image Manipulation Program")) << details_text(pane);

    // Selecting a row of the table does the same on the Installed Software page.
    call({gui->notebook(), "select", inventory_page().frame()});
    const std::string tree = inventory_page().tree();
    const auto items = gui->ui.call({tree, "children", ""}).elements();
    call({tree, "selection", "set", items.at(1)});
    call({"update"});
    DetailsPane& table_pane = inventory_page().details();
    EXPECT_EQ(table_pane.asked(), "curl");
    ASSERT_TRUE(answered(table_pane));
    EXPECT_TRUE(details_text(table_pane).ends_with("7.88.1-10+deb12u12 from bookworm-security"));
    close_alone();
}

TEST_F(Finding, BarsStayWholeAtTheDefaultAndTheSmallestSize) {
    ScopedEnv age("TARNWICK_TEST_LISTS_AGE", "30");
    open_every_state();
    call({page().select_updates_button(), "invoke"});
    choose(bar(), "Needs attention");
    choose(inventory_page().find_bar(), "Needs attention");
    ASSERT_EQ(text_of(page().lists_label()), "Package lists from less than a minute ago");
    auto within = [&](const std::string& page_frame, const std::string& w) -> ::testing::AssertionResult {
        const int right = num({"winfo", "rootx", w}) + num({"winfo", "width", w});
        const int page_right = num({"winfo", "rootx", page_frame}) + num({"winfo", "width", page_frame});
        if (num({"winfo", "reqwidth", w}) > num({"winfo", "width", w}))
            return ::testing::AssertionFailure() << w << " asks for " << num({"winfo", "reqwidth", w}) << ", has "
                                                 << num({"winfo", "width", w});
        if (right > page_right) return ::testing::AssertionFailure() << w << " ends at " << right << " past " << page_right;
        if (call({"winfo", "ismapped", w}) != "1") return ::testing::AssertionFailure() << w << " is not shown";
        return ::testing::AssertionSuccess();
    };
    for (const char* size : {"1040x790", "900x680"}) {
        call({"wm", "geometry", ".", size});
        for (const std::string& frame : {page().frame(), inventory_page().frame()}) {
            call({gui->notebook(), "select", frame});
            call({"update"});
            std::vector<std::string> widgets;
            for (const std::string& line : {frame + ".bar", frame + ".bar.actions", frame + ".find",
                                            frame + ".bar.find", frame + ".status"}) {
                if (call({"winfo", "exists", line}) != "1") continue;
                for (const auto& w : gui->ui.call({"winfo", "children", line}).elements())
                    if (call({"winfo", "class", w.str()}) != "TFrame") widgets.push_back(w.str());
            }
            EXPECT_GE(widgets.size(), frame == page().frame() ? 13u : 6u) << size;
            for (const auto& w : widgets) EXPECT_TRUE(within(frame, w)) << size;
        }
    }
    EXPECT_EQ(text_of(page().selected_label()), "4 selected");
}

TEST_F(Finding, ASecondWindowKeepsNothingOfTheFirst) {
    open();
    show_page();
    gui->inventory_page();
    gui.reset();
    open();
    show_page();
    // Only the new window's page answers Ctrl+F, and the old field's
    // variable runs nothing that is gone.
    EXPECT_EQ(call({"bind", ".", "<Control-f>"}), "::tarnwick::software_find");
    eval(call({"bind", ".", "<Control-f>"}));
    EXPECT_EQ(call({"focus", "-lastfor", "."}), bar().entry());
    eval("set ::tarnwick::inventory_search x");
    search(bar(), "pkg1");
    fill(many(12));
    EXPECT_EQ(gridded_names(), (Names{"pkg1", "pkg10", "pkg11", "pkg12"}));
}
