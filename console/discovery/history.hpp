// Reading the engine's --history lines: apt's transactions, newest first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct HistoryPackage {
    std::string action;  // install, upgrade, remove, purge, downgrade, reinstall
    std::string name;
    std::string from;
    std::string to;
    bool operator==(const HistoryPackage&) const = default;
};

struct HistoryRun {
    std::string start;
    std::string end;
    std::string requested_by;
    std::string what;  // apt's command line, or "Tarnwick: " and a run's options
    long installed = 0;
    long upgraded = 0;
    long removed = 0;
    std::string result;  // "ok" or "error: ..."
    std::vector<HistoryPackage> packages;
    bool operator==(const HistoryRun&) const = default;
};

// Reads "RUN" lines (start, end, requested by, command line, three decimal
// counts, result; TAB-separated) in their order, each with the "PKG" lines
// (action, name, from, to) that follow it. A line of another kind, or of
// the wrong number of fields, is skipped, and so is a PKG line before any
// RUN line.
std::vector<HistoryRun> read_history(std::string_view text);

// "{from} → {to}" for a package's change, or only the version that counts
// where the other is "(none)": "→ 2.0" for an install, "1.0 →" for a removal.
std::string version_change(const HistoryPackage& package);

}  // namespace tarnwick
