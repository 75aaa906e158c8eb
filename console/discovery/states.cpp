/*
 * Answers how a package state is labelled, filtered and counted by looking it up in the STATES
 * table, so most changes to a state belong in the table and not here. The two count lines share
 * one walk over that table, summary, which gets its numbers from count_of and its wording from a
 * function each caller passes in.
 */
#include "discovery/states.hpp"

namespace tarnwick {
namespace {

const StateRow* find_row_of(std::string_view state, bool security) {
    const StateRow* plain = nullptr;
    for (const auto& row : STATES) {
        if (row.state != state) continue;
        if (row.security == security) return &row;
        // Kept as the fallback while the search goes on: HELD with security set ends up with the
        // plain HELD row, while UPDATE_AVAILABLE finds its own security row.
        if (!row.security) plain = &row;
    }
    return plain;  // a state without a security row looks the same either way
}

bool has_security_row(std::string_view state) {
    for (const auto& row : STATES)
        if (row.state == state && row.security) return true;
    return false;
}

// The number of records in `state` and, of them, those a SECURITY line names.
struct Count {
    long all = 0;
    long security = 0;
};

Count count_of(const PackageReport& report, std::string_view state) {
    Count c{report.count(state), 0};
    // A SECURITY line that names a package in such a state, HELD for one, adds nothing to the
    // security number.
    if (!has_security_row(state)) return c;
    for (const auto& rec : report.records)
        if (rec.state == state && report.security.count(rec.package)) ++c.security;
    return c;
}

// The parts of a count line, one per counted state in table order.
template <typename Part>
std::string summary(const PackageReport& report, std::string line, Part part) {
    for (const auto& row : STATES) {
        // count_of already covers both kinds, so taking the security row as well would list
        // UPDATE_AVAILABLE twice.
        if (row.security) continue;
        const Count c = count_of(report, row.state);
        if (!row.always && c.all == 0) continue;
        std::string text = part(row, c.all);
        if (text.empty()) continue;
        // The security number is part of the total before it: five updates, two of them security,
        // read "Updates 5 (2 security)".
        if (c.security > 0) text += " (" + std::to_string(c.security) + " security)";
        if (!line.empty()) line += SUMMARY_SEPARATOR;
        line += text;
    }
    return line;
}

}  // namespace

const StateRow* find_state(std::string_view state, bool security) { return find_row_of(state, security); }

bool shown_under(Show show, const StateRow* row, const PackageRecord& record) {
    if (show == Show::all) return true;
    // Decided from the version alone, so it also works when row is null.
    if (show == Show::installed) return !record.installed.empty() && record.installed != "(none)";
    return row && (row->shown_in & in(show)) != 0;
}

std::string nothing_ticked_text() {
    std::string names;
    for (const auto& row : STATES) {
        if (!row.hinted) continue;
        if (!names.empty()) names += " or ";
        names += row.grid_label;
    }
    return "Select software marked " + names + ".";
}

StateView state_view(std::string_view state, bool security) {
    if (const StateRow* row = find_state(state, security))
        return {std::string(row->grid_label), std::string(row->table_label), row->tick};
    return {std::string(state), std::string(state), Tick::ignored};
}

std::string selection_summary(const PackageReport& report) {
    return summary(report, "", [](const StateRow& row, long n) {
        return std::string(row.selection_word) + " " + std::to_string(n);
    });
}

std::string inventory_summary(const PackageReport& report) {
    return summary(report, std::to_string(report.records.size()) + " packages", [](const StateRow& row, long n) {
        return row.inventory_word.empty() ? std::string() : std::to_string(n) + " " + std::string(row.inventory_word);
    });
}


}  // namespace tarnwick
