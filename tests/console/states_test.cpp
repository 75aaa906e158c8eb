// The table of states, the two count lines, the age of the package lists and
// the widths of columns: logic without a display.
#include "discovery/column_fit.hpp"
#include "discovery/states.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace tarnwick;

namespace {

// Builds one tab-separated line that ends in a newline, so records can be joined with + into a
// report. Only the name and state vary; the other fields are the same for every package.
std::string record(const std::string& name, const std::string& state) {
    return "PACKAGE\tcore\t" + name + "\t" + state + "\t1\t2\n";
}

// Ten packages as the engine reports them, two updates from a security archive.
const std::string EVERY_STATE = record("git", "CURRENT") + record("curl", "UPDATE_AVAILABLE") +
                                record("gcc", "NOT_INSTALLED") + record("tor", "UNAVAILABLE") +
                                record("gimp", "HELD") + record("thunderbird", "PHASED") +
                                record("imagemagick", "BROKEN") + record("firefox-esr", "UPDATE_AVAILABLE") +
                                record("libssl3", "UPDATE_AVAILABLE") + record("tzdata", "UPDATE_AVAILABLE") +
                                "SECURITY\tcurl\nSECURITY\tlibssl3\nLISTS\t1765880000\nSUMMARY\tpackages=10\n";

}  // namespace

// Calls state_view directly, without a report. A word it does not know comes back unchanged as
// both labels with Tick::ignored, and the match is exact: a trailing space or lower case is enough
// to make a word unknown.
TEST(States, LabelsAndTicks) {
    struct Case {
        const char* state;
        bool security;
        const char* grid;
        const char* table;
        Tick tick;
    };
    const Case cases[] = {
        {"CURRENT", false, "CURRENT \u2713", "Current", Tick::locked},
        {"UPDATE_AVAILABLE", false, "UPDATE AVAILABLE", "Update available", Tick::installs},
        {"UPDATE_AVAILABLE", true, "SECURITY UPDATE", "Security update", Tick::installs},
        {"NOT_INSTALLED", false, "NOT INSTALLED", "Not installed", Tick::installs},
        {"UNAVAILABLE", false, "UNAVAILABLE", "Unavailable", Tick::locked},
        {"HELD", false, "HELD", "Held", Tick::locked},
        {"HELD", true, "HELD", "Held", Tick::locked},  // a security line changes only an update
        {"PHASED", false, "PHASED", "Phased", Tick::installs},
        {"PHASED", true, "PHASED", "Phased", Tick::installs},
        {"BROKEN", false, "BROKEN", "Broken", Tick::installs},
        {"REMOVED", false, "REMOVED", "REMOVED", Tick::ignored},  // a word no engine of ours prints
        {"CURRENT ", false, "CURRENT ", "CURRENT ", Tick::ignored},
        {"held", false, "held", "held", Tick::ignored},
    };
    for (const auto& c : cases) {
        // The failure messages below print the state followed by the flag as 0 or 1, so HELD1
        // tells the second HELD row from the first.
        const StateView v = state_view(c.state, c.security);
        EXPECT_EQ(v.grid_label, c.grid) << c.state << c.security;
        EXPECT_EQ(v.table_label, c.table) << c.state << c.security;
        EXPECT_EQ(v.tick, c.tick) << c.state << c.security;
    }
}

// The four updates in EVERY_STATE are curl, firefox-esr, libssl3 and tzdata, two of them with a
// SECURITY line. Held, phased and broken appear only when they are above zero, while the counts
// before them are shown even at zero.
TEST(States, CountLines) {
    struct Case {
        const char* what;
        std::string report;
        const char* selection;
        const char* inventory;
    };
    // The inventory line has no count for unavailable packages, so in the first case its parts add
    // up to 9 of 10 packages. A record with an unknown state adds to the total and to no other
    // count: gimp and x give 2 packages, 1 held. The total comes from the records, as the later
    // cases have no SUMMARY line.
    const Case cases[] = {
        {"every state", EVERY_STATE,
         "Current 1   \u2022   Updates 4 (2 security)   \u2022   Not installed 1   \u2022   Unavailable 1   \u2022   "
         "Held 1   \u2022   Phased 1   \u2022   Broken 1",
         "10 packages   \u2022   1 current   \u2022   4 updates (2 security)   \u2022   1 not installed   \u2022   "
         "1 held   \u2022   1 phased   \u2022   1 broken"},
        {"no records", "",
         "Current 0   \u2022   Updates 0   \u2022   Not installed 0   \u2022   Unavailable 0",
         "0 packages   \u2022   0 current   \u2022   0 updates   \u2022   0 not installed"},
        {"held only, and a word no engine prints", record("gimp", "HELD") + record("x", "REMOVED"),
         "Current 0   \u2022   Updates 0   \u2022   Not installed 0   \u2022   Unavailable 0   \u2022   Held 1",
         "2 packages   \u2022   0 current   \u2022   0 updates   \u2022   0 not installed   \u2022   1 held"},
        // A security line for a package that is no update, or not in the
        // report, counts for nothing.
        {"security lines that name no update",
         record("gimp", "HELD") + record("curl", "UPDATE_AVAILABLE") + "SECURITY\tgimp\nSECURITY\tnone\n",
         "Current 0   \u2022   Updates 1   \u2022   Not installed 0   \u2022   Unavailable 0   \u2022   Held 1",
         "2 packages   \u2022   0 current   \u2022   1 updates   \u2022   0 not installed   \u2022   1 held"},
    };
    for (const auto& c : cases) {
        const PackageReport r = read_package_records(c.report);
        EXPECT_EQ(selection_summary(r), c.selection) << c.what;
        EXPECT_EQ(inventory_summary(r), c.inventory) << c.what;
    }
}

TEST(States, ListsAge) {
    // A fixed time, so the results do not depend on the clock of the machine.
    const long long now = 1765880000;
    struct Case {
        std::optional<long long> age;  // seconds; none: no LISTS line
        const char* text;
        bool stale;
    };
    // Ages round down to a whole unit: 3599 seconds are 59 minutes and 90 minutes are 1 hour.
    // Lists turn stale only past 7 days, so 604800 seconds are not stale and 604801 are, though
    // the text is the same for both.
    const Case cases[] = {
        {std::nullopt, "Package lists: unknown age", false},
        {0, "Package lists from less than a minute ago", false},
        {30, "Package lists from less than a minute ago", false},
        {-300, "Package lists from less than a minute ago", false},  // a clock behind the mirror's
        {60, "Package lists from 1 minute ago", false},
        {59 * 60 + 59, "Package lists from 59 minutes ago", false},
        {90 * 60, "Package lists from 1 hour ago", false},
        {2 * 3600, "Package lists from 2 hours ago", false},
        {86400, "Package lists from 1 day ago", false},
        {3 * 86400, "Package lists from 3 days ago", false},
        {7 * 86400, "Package lists from 7 days ago", false},
        {7 * 86400 + 1, "Package lists from 7 days ago", true},
        {400 * 86400, "Package lists from 400 days ago", true},
    };
    for (const auto& c : cases) {
        // The functions take the time of the lists, not their age, so an age of -300 becomes a
        // time 300 seconds after now. The explicit optional is needed because a plain number and
        // nullopt have no common type in a conditional expression.
        const std::optional<long long> lists = c.age ? std::optional<long long>(now - *c.age) : std::nullopt;
        EXPECT_EQ(lists_age_text(lists, now), c.text) << (c.age ? *c.age : -1);
        EXPECT_EQ(lists_stale(lists, now), c.stale) << (c.age ? *c.age : -1);
    }
}

TEST(ColumnFit, SharesTheRoomByWhatColumnsHold) {
    struct Case {
        const char* what;
        long room;
        // The numbers of each column are, in order, the width of its contents, its preferred
        // width, its floor and its weight.
        std::vector<ColumnNeed> columns;
        std::vector<long> widths;
    };
    // In the first case each column starts at the larger of contents and preferred width, 200 +
    // 150 + 100 = 450, and the other 550 are split 3:2:0 into 330, 220 and 0. In the second,
    // contents take 300 of 400 and the two columns that are each 100 short of their preferred
    // width get 50 apiece, whatever their weights. In the third, the column of 60 keeps its width
    // and the others share 440. In the fourth, the floor of 150 leaves 150, of which 60 go to the
    // narrow column and 90 to the other.
    const Case cases[] = {
        {"room for everything: the rest by weight", 1000,
         {{100, 200, 50, 3}, {150, 100, 50, 2}, {50, 100, 50, 0}}, {200 + 330, 150 + 220, 100}},
        {"contents fit, preferred widths do not: the rest to those below them", 400,
         {{100, 200, 50, 3}, {150, 100, 50, 2}, {50, 150, 50, 1}}, {100 + 50, 150, 50 + 50}},
        {"contents do not fit: the widest give way to one width", 500,
         {{400, 100, 50, 1}, {300, 100, 50, 1}, {60, 100, 50, 1}}, {220, 220, 60}},
        {"never below the floor", 300,
         {{400, 100, 150, 1}, {400, 100, 50, 1}, {60, 100, 50, 1}}, {150, 90, 60}},
        {"floors alone too wide", 100, {{10, 100, 80, 1}, {10, 100, 80, 1}}, {80, 80}},
    };
    for (const auto& c : cases) {
        const auto widths = fit_columns(c.room, c.columns);
        EXPECT_EQ(widths, c.widths) << c.what;
        // The widths must fill the room exactly, except where the floors alone exceed it: 80 + 80
        // = 160 in a room of 100. That case is recognised by the first letter of its description,
        // so a new case whose description starts with f would skip this check too.
        if (c.what[0] != 'f') {
            EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0L), c.room) << c.what;
        }
    }
}
