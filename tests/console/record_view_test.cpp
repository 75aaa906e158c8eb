// What a page shows of its report: search, "Show:" and sorting, and the
// state rules they read from the table of states. Logic without a display.
#include "discovery/record_view.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// The shape view_of works on: a record with the table row for its state. The row is looked up
// once, when the Row is made; it is null for a state the table does not know, here REMOVED.
struct Row {
    PackageRecord record;
    const StateRow* state;
};

// Every state, two security updates, an unknown word and system records;
// installed versions as the engine gives them ("(none)" when there is none).
std::vector<Row> every_state() {
    struct Line {
        const char *module, *package, *state, *installed;
        bool security;
    };
    // The order matters: the unsorted views and the ties in the sorted ones are expected in just
    // this order. Tzdata has an empty installed version where others have "(none)", and odd has a
    // version but an unknown state.
    const Line lines[] = {
        {"core", "git", "CURRENT", "1", false},
        {"core", "curl", "UPDATE_AVAILABLE", "1", true},
        {"development", "gcc", "NOT_INSTALLED", "(none)", false},
        {"privacy", "torbrowser-launcher", "UNAVAILABLE", "(none)", false},
        {"media", "gimp", "HELD", "2", false},
        {"desktop", "thunderbird", "PHASED", "1", false},
        {"media", "imagemagick", "BROKEN", "8", false},
        {"desktop", "firefox-esr", "UPDATE_AVAILABLE", "128", false},
        {"system", "libssl3", "UPDATE_AVAILABLE", "3", true},
        {"system", "Tzdata", "UPDATE_AVAILABLE", "", false},
        {"core", "odd", "REMOVED", "1", false},
    };
    std::vector<Row> rows;
    for (const auto& l : lines)
        rows.push_back({PackageRecord{l.module, l.package, l.state, l.installed, "9"}, find_state(l.state, l.security)});
    return rows;
}

// A view holds indexes into rows and no records, so it must be used with the same vector it was
// made from.
std::vector<std::string> names(const std::vector<Row>& rows, const std::vector<size_t>& view) {
    std::vector<std::string> out;
    for (size_t i : view) out.push_back(rows[i].record.package);
    return out;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(RecordView, SearchAndShowNarrowTogether) {
    const auto rows = every_state();
    struct Case {
        const char* search;
        Show show;
        Names shown;
    };
    // A row must pass both the search and the choice: "-" with attention gives only
    // torbrowser-launcher, since firefox-esr has the dash but is a plain update. Installed goes by
    // the version and not the state, so odd is shown while Tzdata, with an empty version, is not.
    // thunderbird counts both as an update and as needing attention.
    const Case cases[] = {
        {"", Show::all, {"git", "curl", "gcc", "torbrowser-launcher", "gimp", "thunderbird", "imagemagick",
                         "firefox-esr", "libssl3", "Tzdata", "odd"}},
        {"LIB", Show::all, {"libssl3"}},                       // the name, ignoring case
        {"tzd", Show::all, {"Tzdata"}},
        {"MEDIA", Show::all, {"gimp", "imagemagick"}},         // or the module
        {"DEV", Show::not_installed, {"gcc"}},
        {"zzz", Show::all, {}},
        {"", Show::updates, {"curl", "thunderbird", "firefox-esr", "libssl3", "Tzdata"}},
        {"", Show::security, {"curl", "libssl3"}},
        {"", Show::not_installed, {"gcc"}},
        {"", Show::installed, {"git", "curl", "gimp", "thunderbird", "imagemagick", "firefox-esr", "libssl3", "odd"}},
        {"", Show::attention, {"torbrowser-launcher", "gimp", "thunderbird", "imagemagick"}},
        {"sys", Show::updates, {"libssl3", "Tzdata"}},
        {"sys", Show::security, {"libssl3"}},
        {"-", Show::attention, {"torbrowser-launcher"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(rows, view_of(rows, c.search, c.show, {})), c.shown) << '"' << c.search << '"';
}

TEST(RecordView, HeadingClicksSortAndReverse) {
    const auto rows = every_state();
    // Carried from step to step, so each expected list depends on the clicks before it. A second
    // click on the same heading reverses it; a click on another starts ascending again, as state
    // does after name was descending.
    SortOrder order;
    EXPECT_EQ(sort_mark(order, SortColumn::name), "");
    struct Step {
        SortColumn clicked;
        Names shown;
        const char* mark;  // on the heading clicked
    };
    // The reversed state list is not the first one read backwards: curl and libssl3, both need 1,
    // stay in that order. Reversing the finished view would swap them. An unknown state sorts
    // after the known ones when ascending.
    const Step steps[] = {
        // Byte order: capitals before small letters, "-" before letters.
        {SortColumn::name,
         {"Tzdata", "curl", "firefox-esr", "gcc", "gimp", "git", "imagemagick", "libssl3", "odd", "thunderbird",
          "torbrowser-launcher"},
         " \u25b2"},
        {SortColumn::name,
         {"torbrowser-launcher", "thunderbird", "odd", "libssl3", "imagemagick", "git", "gimp", "gcc", "firefox-esr",
          "curl", "Tzdata"},
         " \u25bc"},
        // By need; equal needs keep the report's order.
        {SortColumn::state,
         {"imagemagick", "curl", "libssl3", "firefox-esr", "Tzdata", "thunderbird", "gimp", "gcc",
          "torbrowser-launcher", "git", "odd"},
         " \u25b2"},
        // Reversed, equal needs still in the report's order.
        {SortColumn::state,
         {"odd", "git", "torbrowser-launcher", "gcc", "gimp", "thunderbird", "firefox-esr", "Tzdata", "curl",
          "libssl3", "imagemagick"},
         " \u25bc"},
        {SortColumn::module,
         {"git", "curl", "odd", "thunderbird", "firefox-esr", "gcc", "gimp", "imagemagick", "torbrowser-launcher",
          "libssl3", "Tzdata"},
         " \u25b2"},
    };
    for (const auto& s : steps) {
        const SortOrder before = order;
        order = clicked(order, s.clicked);
        EXPECT_EQ(names(rows, view_of(rows, "", Show::all, order)), s.shown);
        EXPECT_EQ(sort_mark(order, s.clicked), s.mark);
        // Only the sorted heading may carry a mark, so the one left behind must lose its own. The
        // first step has no heading before it.
        if (before.sorted && before.column != s.clicked) EXPECT_EQ(sort_mark(order, before.column), "");
    }
    // A sort applies to what the search lets through.
    EXPECT_EQ(names(rows, view_of(rows, "i", Show::updates, clicked({}, SortColumn::name))),
              (Names{"firefox-esr", "libssl3", "thunderbird"}));
}

TEST(RecordView, StateRulesComeFromTheTable) {
    struct Case {
        const char* state;
        bool security;
        int need;
        bool select_all;
    };
    // A lower need is more urgent. Only UPDATE_AVAILABLE is tried with the security flag both
    // ways, giving need 1 with it and 2 without. Of these states only updates have select_all,
    // though the text checked below names NOT INSTALLED software as well.
    const Case cases[] = {
        {"BROKEN", false, 0, false},           {"UPDATE_AVAILABLE", true, 1, true},
        {"UPDATE_AVAILABLE", false, 2, true},  {"PHASED", false, 3, false},
        {"HELD", false, 4, false},             {"NOT_INSTALLED", false, 5, false},
        {"UNAVAILABLE", false, 6, false},      {"CURRENT", false, 7, false},
        {"REMOVED", false, UNKNOWN_NEED, false},
    };
    for (const auto& c : cases) {
        const StateRow* row = find_state(c.state, c.security);
        // REMOVED gives a null row, which need_of has to accept and answer with UNKNOWN_NEED; the
        // next check tests for null before it reads select_all.
        EXPECT_EQ(need_of(row), c.need) << c.state << c.security;
        EXPECT_EQ(row != nullptr && row->select_all, c.select_all) << c.state << c.security;
    }
    EXPECT_EQ(find_state("REMOVED", false), nullptr);
    EXPECT_EQ(nothing_ticked_text(), "Select software marked UPDATE AVAILABLE or NOT INSTALLED.");
    // The choices, in the order the box offers them.
    Names labels;
    for (const auto& c : SHOW_CHOICES) labels.emplace_back(c.label);
    EXPECT_EQ(labels, (Names{"All", "Updates", "Security updates", "Not installed", "Installed", "Needs attention"}));
}
