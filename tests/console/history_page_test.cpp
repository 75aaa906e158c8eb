// The History page against a stand-in engine whose --history prints a file
// the test writes.
#include "discovery/history_page.hpp"
#include "stand_ins.hpp"
#include "window_fixture.hpp"

using namespace tarnwick;
using namespace testing_support;

namespace {

// Tab-separated, as the engine prints it: a RUN line holds start, end, requester, what was run,
// three counts and the result, and the PKG lines below it belong to that run. The counts agree
// with the packages, so the first run's 2, 1, 0 stands for two installs, one upgrade and no
// removal, and the purge of the last run counts as removed. The second run is the one with an
// error and without a requester.
const std::string THREE_RUNS =
    "RUN\t2026-12-03 07:15:00\t2026-12-03 07:15:02\talice (1000)\tTarnwick: --modules core,python\t2\t1\t0\tok\n"
    "PKG\tinstall\twget\t(none)\t1.21.3-1\n"
    "PKG\tinstall\tlibpsl5\t(none)\t0.21.2-1\n"
    "PKG\tupgrade\tcurl\t7.88.1-10\t7.88.1-10+deb12u8\n"
    "RUN\t2026-12-01 08:00:00\t2026-12-01 08:00:04\t(none)\t/usr/bin/unattended-upgrade\t0\t1\t0\t"
    "error: Sub-process /usr/bin/dpkg returned an error code (1)\n"
    "PKG\tupgrade\tlibssl3\t3.0.15-1\t3.0.17-1\n"
    "RUN\t2026-11-20 18:02:11\t2026-11-20 18:02:12\tbob (1001)\tapt purge oldtool\t0\t0\t1\tok\n"
    "PKG\tpurge\toldtool\t1.0-1\t(none)\n";

}  // namespace

// Tests call open() themselves, after the environment and the engine script are in place, because
// the window may run the engine as soon as it starts.
class History : public Gui {
protected:
    std::string history_file() const { return tmp / "history.txt"; }
    // Can be called again in the middle of a test; the rows change only when the page reads the
    // next time.
    void write_history(const std::string& text) { spit(history_file(), text, 0644); }

    HistoryPage& page() { return gui->history_page(); }
    // Row ids in display order, taken from the root's children. Tests find a row by its position
    // here and ask again after each read, since nothing promises that an id outlives a refresh.
    std::vector<std::string> items(const std::string& tree) {
        std::vector<std::string> out;
        for (const auto& o : gui->ui.call({tree, "children", ""}).elements()) out.push_back(o.str());
        return out;
    }
    // Each row as the user sees it matches rows: every value whole, or its
    // beginning and "…" where its column is too narrow.
    void expect_rows(const std::string& tree, const std::vector<std::vector<std::string>>& rows) {
        const auto shown = items(tree);
        // An ASSERT in a helper leaves only the helper, so the calling test runs on. The equal
        // sizes keep rows[r] within range below.
        ASSERT_EQ(shown.size(), rows.size()) << tree;
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto values = gui->ui.call({tree, "item", shown[r], "-values"}).elements();
            ASSERT_EQ(values.size(), rows[r].size());
            for (size_t c = 0; c < values.size(); ++c) {
                // The page puts the "…" into the cell's value itself, so it can be seen in
                // -values. "error: Sub…" passes because the part before the dots begins the whole
                // text; a cell of nothing but "…" does not, since at least one byte must come
                // before it.
                const std::string cell = values[c].str(), whole = rows[r][c], dots = "\u2026";
                const bool cut = cell.size() > dots.size() && cell.ends_with(dots) &&
                                 whole.starts_with(cell.substr(0, cell.size() - dots.size()));
                EXPECT_TRUE(cell == whole || cut) << "row " << r << ": " << cell << " for " << whole;
            }
        }
    }
    // The page disables its refresh button for the length of a read, which makes the button's
    // state the only sign of a read the tests need.
    bool reading() { return call({page().refresh_button(), "instate", "disabled"}) == "1"; }
    // Shows the page (which reads the history) and waits for the read to end.
    void show_page() {
        call({gui->notebook(), "select", gui->notebook() + ".history"});
        // An idle page also has its button enabled, so a wait begun before the read has started
        // would end at once on an empty table. The events of the tab change come first for that
        // reason.
        settle();
        ASSERT_TRUE(wait_for([&] { return !reading(); }));
    }
    // A click on the row at index, as the user makes it.
    void click_row(size_t index) {
        const std::string item = items(page().runs_tree()).at(index);
        // The row is scrolled into view first, because Tk gives an empty bbox for a row that is
        // off screen; the check for four elements then catches a row that still has no place.
        call({page().runs_tree(), "see", item});
        settle();
        const auto box = gui->ui.call({page().runs_tree(), "bbox", item, "date"}).elements();
        ASSERT_EQ(box.size(), 4u) << "row " << index << " is not in view";
        // The box is x, y, width and height within the tree. A box of 1, 40, 150, 20 gives the
        // point 6, 50: just inside the date cell and halfway down the row.
        const long x = box[0].as_long() + 5, y = box[1].as_long() + box[3].as_long() / 2;
        call({"event", "generate", page().runs_tree(), "<ButtonPress-1>", "-x", x, "-y", y});
        call({"event", "generate", page().runs_tree(), "<ButtonRelease-1>", "-x", x, "-y", y});
        settle();
    }
};

TEST_F(History, TransactionsNewestFirstAndThePackagesOfTheSelectedOne) {
    write_history(THREE_RUNS);
    ScopedEnv file("TARNWICK_TEST_HISTORY", history_file());
    use_engine("history.sh");
    open();
    show_page();
    EXPECT_EQ(call({page().runs_tree(), "cget", "-columns"}),
              "date requested what installed upgraded removed result");
    std::vector<std::string> headings;
    for (const char* c : {"date", "requested", "what", "installed", "upgraded", "removed", "result"})
        headings.push_back(call({page().runs_tree(), "heading", c, "-text"}));
    EXPECT_EQ(headings, (std::vector<std::string>{"Date", "Requested by", "What", "Installed", "Upgraded", "Removed",
                                                  "Result"}));
    const std::string error = "error: Sub-process /usr/bin/dpkg returned an error code (1)";
    // The "(none)" of the second run's requester is shown as an empty cell, and the end time has
    // no column at all.
    expect_rows(page().runs_tree(),
                {{"2026-12-03 07:15:00", "alice (1000)", "Tarnwick: --modules core,python", "2", "1", "0", "ok"},
                 {"2026-12-01 08:00:00", "", "/usr/bin/unattended-upgrade", "0", "1", "0", error},
                 {"2026-11-20 18:02:11", "bob (1001)", "apt purge oldtool", "0", "0", "1", "ok"}});
    // The narrow columns stay whole, and no heading is cut.
    for (const auto& item : items(page().runs_tree()))
        for (const char* column : {"date", "installed", "upgraded", "removed"})
            EXPECT_EQ(call({page().runs_tree(), "set", item, column}).find("\u2026"), std::string::npos) << column;
    tk::TextFit heading_font(gui->ui, "TkDefaultFont 10 bold");
    for (const char* c : {"date", "requested", "what", "installed", "upgraded", "removed", "result"})
        EXPECT_GE(std::stol(call({page().runs_tree(), "column", c, "-width"})),
                  heading_font.width(call({page().runs_tree(), "heading", c, "-text"})) + 14)
            << c;

    // A value cut short shows whole beside the pointer.
    const std::string second = items(page().runs_tree()).at(1);
    // The tooltip part needs a value that really is cut. If the column were wide enough for the
    // error, the steps below would prove nothing, so the test stops here.
    ASSERT_NE(call({page().runs_tree(), "set", second, "result"}), error) << "shown whole in 1040 pixels";
    const auto box = gui->ui.call({page().runs_tree(), "bbox", second, "result"}).elements();
    ASSERT_EQ(box.size(), 4u);
    // The pointer is placed 5 pixels inside the cell's corner. The tooltip may take a while to
    // appear, hence the wait before its label is read.
    call({"event", "generate", page().runs_tree(), "<Motion>", "-x", box[0].as_long() + 5, "-y", box[1].as_long() + 5});
    ASSERT_TRUE(wait_for([&] { return call({"winfo", "ismapped", page().tooltip().path()}) == "1"; }, 5000));
    EXPECT_EQ(text_of(page().tooltip().label()), error);
    // Only the second run has a result other than "ok", which makes one with errors.
    EXPECT_EQ(text_of(page().summary()), "3 transactions   \u2022   1 with errors");
    // Both tables are on screen, the transactions above their packages.
    for (const std::string& tree : {page().runs_tree(), page().packages_tree()}) {
        EXPECT_EQ(call({"winfo", "ismapped", tree}), "1") << tree;
        EXPECT_GT(std::stol(call({"winfo", "height", tree})), 100) << tree;
    }
    // The bottom edge of the upper table, its screen position plus its height, has to lie above
    // the top edge of the lower one.
    EXPECT_LT(std::stol(call({"winfo", "rooty", page().runs_tree()})) +
                  std::stol(call({"winfo", "height", page().runs_tree()})),
              std::stol(call({"winfo", "rooty", page().packages_tree()})));
    // A fresh read selects no row, so the lower table stays empty and its label asks for a
    // selection.
    EXPECT_TRUE(items(page().packages_tree()).empty());
    EXPECT_EQ(text_of(page().packages_label()), "Select a transaction to see its packages");

    click_row(0);
    // An old version of "(none)" is dropped and the arrow stays in front of the new one; the purge
    // further down has the arrow at the end instead.
    expect_rows(page().packages_tree(), {{"install", "wget", "\u2192 1.21.3-1"},
                                         {"install", "libpsl5", "\u2192 0.21.2-1"},
                                         {"upgrade", "curl", "7.88.1-10 \u2192 7.88.1-10+deb12u8"}});
    EXPECT_EQ(text_of(page().packages_label()), "Packages of 2026-12-03 07:15:00 (Tarnwick: --modules core,python): 3");
    click_row(2);
    expect_rows(page().packages_tree(), {{"purge", "oldtool", "1.0-1 \u2192"}});
}

// "Refresh History", a Refresh of the views and the end of a run read the
// history again; the selected transaction stays selected while it is there.
TEST_F(History, RefreshReadsAgainAndKeepsTheSelection) {
    write_history(THREE_RUNS);
    ScopedEnv file("TARNWICK_TEST_HISTORY", history_file());
    use_engine("history.sh");
    open();
    show_page();
    // Selects the unattended upgrade, which a newer run will push one row down.
    click_row(1);
    const std::vector<std::string> buttons = {page().refresh_button(), gui->inventory_page().refresh_button()};
    for (size_t n = 0; n < buttons.size(); ++n) {
        // The rounds write 10:00:00 and 10:01:00. Both files hold four runs, so in the second
        // round the row count alone could not tell a new read from the old rows; the date of the
        // first row can.
        const std::string date = "2026-12-29 10:0" + std::to_string(n) + ":00";
        write_history("RUN\t" + date + "\t" + date + "\talice (1000)\tTarnwick: --packages git\t0\t1\t0\tok\n" +
                      "PKG\tupgrade\tgit\t1:2.39.2-1\t1:2.39.5-0\n" + THREE_RUNS);
        call({buttons[n], "invoke"});
        // Checked straight after the click: the read has to begin within the button's command, or
        // the wait below would end before anything was read.
        EXPECT_TRUE(reading()) << buttons[n];
        ASSERT_TRUE(wait_for([&] { return !reading(); })) << buttons[n];
        ASSERT_EQ(items(page().runs_tree()).size(), 4u) << buttons[n];
        EXPECT_EQ(call({page().runs_tree(), "set", items(page().runs_tree()).front(), "date"}), date) << buttons[n];
        // Still the unattended upgrade, now the third row.
        EXPECT_EQ(call({page().runs_tree(), "selection"}), items(page().runs_tree()).at(2)) << buttons[n];
        // The packages must follow the selected run and not its old row number, which now belongs
        // to another transaction.
        expect_rows(page().packages_tree(), {{"upgrade", "libssl3", "3.0.15-1 \u2192 3.0.17-1"}});
    }
}

TEST_F(History, AFailedReadKeepsTheRowsAndSaysWhy) {
    write_history(THREE_RUNS);
    ScopedEnv file("TARNWICK_TEST_HISTORY", history_file());
    use_engine("history.sh");
    open();
    show_page();
    // Set only after a good read, so that there are rows to keep when the next read fails.
    ScopedEnv error("TARNWICK_TEST_HISTORY_ERROR", "tarnwick: cannot read apt's history log /var/log/apt/history.log.1");
    call({page().refresh_button(), "invoke"});
    ASSERT_TRUE(wait_for([&] { return !reading(); }));
    EXPECT_EQ(text_of(page().summary()),
              "History could not be read: tarnwick: cannot read apt's history log /var/log/apt/history.log.1");
    EXPECT_EQ(items(page().runs_tree()).size(), 3u);
}

// The page is read only once it is shown: the window's start runs no --history.
TEST_F(History, NotReadBeforeThePageIsShown) {
    const std::string marker = tmp / "read";
    // The script creates the marker file only when its first argument is --history; with any other
    // argument it does nothing and ends with success.
    spit(tmp / "history_marker.sh",
         "#!/bin/sh\n[ \"$1\" != --history ] || : >\"$TARNWICK_TEST_MARKER\"\n", 0755);
    ScopedEnv env("TARNWICK_TEST_MARKER", marker);
    fs::create_directories(tmp.path() / "engine");
    fs::copy_file(tmp / "history_marker.sh", TARNWICK_SCRIPT, fs::copy_options::overwrite_existing);
    chmod(TARNWICK_SCRIPT.c_str(), 0755);
    open();
    call({gui->inventory_page().refresh_button(), "invoke"});
    // The marker is looked for once the inventory's button is enabled again, so that an engine run
    // started by that refresh has had its time to leave one.
    ASSERT_TRUE(wait_for([&] { return call({gui->inventory_page().refresh_button(), "instate", "disabled"}) == "0"; }));
    EXPECT_FALSE(fs::exists(marker));
    call({gui->notebook(), "select", gui->notebook() + ".history"});
    // Also shows that the marker works: without this, a script that never ran would satisfy the
    // check above as well.
    ASSERT_TRUE(wait_for([&] { return fs::exists(marker); }));
}
