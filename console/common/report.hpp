// Reading the engine's machine-status report.
#pragma once

#include "discovery/state_words.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct PackageRecord {
    std::string module;
    std::string package;
    std::string state;
    std::string installed;
    std::string candidate;
    bool operator==(const PackageRecord&) const = default;
};

struct PackageReport {
    std::vector<PackageRecord> records;     // report order, one per package name
    std::map<std::string, long> counts;     // always holds the four known states
    // Names that a "SECURITY<TAB>name" line gives: their newer candidate comes
    // from a security archive.
    std::set<std::string, std::less<>> security;
    // The "LISTS<TAB>seconds" line: when the package lists were last
    // refreshed, in seconds since the epoch; none without such a line.
    std::optional<long long> lists;
    // The reasons of the "RESTART<TAB>reason" lines, in report order: why the
    // machine wants a restart (a newer kernel, libraries in use replaced).
    std::vector<std::string> restart;

    // A record whose update comes from a security archive.
    bool security_update(const PackageRecord& rec) const {
        return rec.state == STATE_UPDATE && security.count(rec.package) != 0;
    }

    long count(std::string_view state) const {
        auto it = counts.find(std::string(state));
        return it == counts.end() ? 0 : it->second;
    }
};

// Reads record lines ("PACKAGE", module, package, state, installed, candidate,
// separated by TABs) from UTF-8 text, and the "SECURITY" and "LISTS" lines
// that follow them (the first "LISTS" line whose field is a decimal number),
// and the "RESTART" lines;
// every other line is skipped.
PackageReport read_package_records(std::string_view text);

// The reasons of the "RESTART<TAB>{reason}" lines alone, in their order.
std::vector<std::string> read_restart_reasons(std::string_view text);

}  // namespace tarnwick
