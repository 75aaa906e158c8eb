// The one table of the states a report can give a package: how the Software
// Selection grid and the Installed Software table name each, whether its row
// may be ticked and what a tick does, and how the two count lines count it.
// A state text outside the table keeps its own word in both views, may be
// ticked but is never installed, is counted only in the inventory's total,
// shows under "All" (and "Installed" with an installed version) and sorts last.
#pragma once

#include "common/lists_age.hpp"
#include "common/report.hpp"
#include "common/text_parts.hpp"
#include "discovery/state_words.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// What the "Show:" box of both pages offers: each choice a set of rows.
enum class Show { all, updates, security, not_installed, installed, attention };
struct ShowChoice {
    Show show;
    std::string_view label;
};
inline constexpr std::array<ShowChoice, 6> SHOW_CHOICES{{{Show::all, "All"},
                                                         {Show::updates, "Updates"},
                                                         {Show::security, "Security updates"},
                                                         {Show::not_installed, "Not installed"},
                                                         {Show::installed, "Installed"},
                                                         {Show::attention, "Needs attention"}}};
constexpr unsigned in(Show s) { return 1u << static_cast<unsigned>(s); }

enum class Tick {
    locked,    // the check is disabled and the name dimmed
    installs,  // "Install / Update Selected" takes the row when it is ticked
    ignored,   // may be ticked, but nothing takes it
};

struct StateRow {
    std::string_view state;        // the report's state text
    bool security;                 // the row for a package that a SECURITY line names
    std::string_view grid_label;   // the Software Selection grid's STATE column
    std::string_view table_label;  // the Installed Software table's State column
    Tick tick;
    // Counted as "{selection_word} {n}" in the Software Selection summary and
    // as "{n} {inventory_word}" in the Installed Software one (an empty word:
    // only in the total there); shown at 0 too when `always`. A security row
    // is counted with its state, and "({s} security)" follows that number.
    std::string_view selection_word;
    std::string_view inventory_word;
    bool always;
    int need;            // sorting by state puts the lower need first
    unsigned shown_in;   // the "Show:" choices that hold it, as in(Show) bits ("All" holds all)
    bool select_all;     // "Select All Updates" ticks it
    bool hinted;         // named in the message when nothing that installs is ticked
};

inline constexpr unsigned UPDATES = in(Show::updates);
inline constexpr unsigned ATTENTION = in(Show::attention);
inline constexpr std::array<StateRow, 8> STATES{{
    {STATE_CURRENT, false, "CURRENT \u2713", "Current", Tick::locked, "Current", "current", true, 7, 0, false, false},
    {STATE_UPDATE, false, "UPDATE AVAILABLE", "Update available", Tick::installs, "Updates", "updates", true, 2,
     UPDATES, true, true},
    {STATE_UPDATE, true, "SECURITY UPDATE", "Security update", Tick::installs, "Updates", "updates", true, 1,
     UPDATES | in(Show::security), true, false},
    {STATE_MISSING, false, "NOT INSTALLED", "Not installed", Tick::installs, "Not installed", "not installed", true,
     5, in(Show::not_installed), false, true},
    {STATE_UNAVAILABLE, false, "UNAVAILABLE", "Unavailable", Tick::locked, "Unavailable", "", true, 6, ATTENTION,
     false, false},
    {STATE_HELD, false, "HELD", "Held", Tick::locked, "Held", "held", false, 4, ATTENTION, false, false},
    {STATE_PHASED, false, "PHASED", "Phased", Tick::installs, "Phased", "phased", false, 3, UPDATES | ATTENTION,
     false, false},
    {STATE_BROKEN, false, "BROKEN", "Broken", Tick::installs, "Broken", "broken", false, 0, ATTENTION, false, false},
}};
// Where a state text outside the table sorts.
inline constexpr int UNKNOWN_NEED = 8;

// The table's row for a package in `state`, security when a SECURITY line
// names it; nullptr for a state outside the table.
const StateRow* find_state(std::string_view state, bool security);
// Whether a package of that row (nullptr: outside the table) shows under
// `show`; "Installed" holds every package with an installed version.
bool shown_under(Show show, const StateRow* row, const PackageRecord& record);
// The sorting rank of that row.
inline int need_of(const StateRow* row) { return row ? row->need : UNKNOWN_NEED; }
// "Select software marked UPDATE AVAILABLE or NOT INSTALLED.": what the
// message says when "Install / Update Selected" finds nothing to install.
std::string nothing_ticked_text();

// How a package in `state` shows; `security` when a SECURITY line names it
// (which changes only a state that has a security row).
struct StateView {
    std::string grid_label;
    std::string table_label;
    Tick tick;
};
StateView state_view(std::string_view state, bool security);

// "Current {c}   •   Updates {u} ({s} security)   •   ..." for the Software Selection page.
std::string selection_summary(const PackageReport& report);
// "{n} packages   •   {c} current   •   ..." for the Installed Software page.
std::string inventory_summary(const PackageReport& report);


}  // namespace tarnwick
