// The one table of the states a report can give a package: how the Software
// Selection grid and the Installed Software table name each, whether its row
// may be ticked and what a tick does, and how the two count lines count it.
// A state text outside the table keeps its own word in both views, may be
// ticked but is never installed, and is counted only in the inventory's total.
#pragma once

#include "discovery/report.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view STATE_HELD = "HELD";
inline constexpr std::string_view STATE_PHASED = "PHASED";
inline constexpr std::string_view STATE_BROKEN = "BROKEN";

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
};

inline constexpr std::array<StateRow, 8> STATES{{
    {STATE_CURRENT, false, "CURRENT \u2713", "Current", Tick::locked, "Current", "current", true},
    {STATE_UPDATE, false, "UPDATE AVAILABLE", "Update available", Tick::installs, "Updates", "updates", true},
    {STATE_UPDATE, true, "SECURITY UPDATE", "Security update", Tick::installs, "Updates", "updates", true},
    {STATE_MISSING, false, "NOT INSTALLED", "Not installed", Tick::installs, "Not installed", "not installed", true},
    {STATE_UNAVAILABLE, false, "UNAVAILABLE", "Unavailable", Tick::locked, "Unavailable", "", true},
    {STATE_HELD, false, "HELD", "Held", Tick::locked, "Held", "held", false},
    {STATE_PHASED, false, "PHASED", "Phased", Tick::installs, "Phased", "phased", false},
    {STATE_BROKEN, false, "BROKEN", "Broken", Tick::installs, "Broken", "broken", false},
}};

// How a package in `state` shows; `security` when a SECURITY line names it
// (which changes only a state that has a security row).
struct StateView {
    std::string grid_label;
    std::string table_label;
    Tick tick;
};
StateView state_view(std::string_view state, bool security);

// The three spaces, bullet and three spaces between the parts of a count line.
inline constexpr std::string_view SUMMARY_SEPARATOR = "   \u2022   ";

// "Current {c}   •   Updates {u} ({s} security)   •   ..." for the Software Selection page.
std::string selection_summary(const PackageReport& report);
// "{n} packages   •   {c} current   •   ..." for the Installed Software page.
std::string inventory_summary(const PackageReport& report);

// "Package lists from {age} ago", or "Package lists: unknown age" without a
// time; now and lists in seconds since the epoch.
std::string lists_age_text(std::optional<long long> lists, long long now);
// The lists are older than a week.
bool lists_stale(std::optional<long long> lists, long long now);

}  // namespace tarnwick
