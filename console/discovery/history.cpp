/*
 * Turns the engine's TAB-separated text into transaction records and words a package's version
 * change for display. One pass over the lines keeps a flag for whether the latest RUN line was
 * accepted, and PKG lines join the last record only while it is set. Skipped lines leave no trace
 * in the result.
 */
#include "discovery/history.hpp"

#include "common/text_parts.hpp"

#include <charconv>
#include <optional>

namespace tarnwick {
namespace {


// The digits are checked first because from_chars alone would take a leading minus sign. "007"
// gives 7; an empty field, "-1", "3 " or a number too large for long gives nothing.
std::optional<long> count(std::string_view text) {
    long value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<HistoryRun> read_history(std::string_view text) {
    std::vector<HistoryRun> runs;
    bool in_run = false;  // a PKG line belongs to the RUN line above it
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        const auto f = tab_fields(line);
        if (f[0] == "RUN") {
            // Cleared before the checks, so PKG lines under a rejected RUN line are dropped
            // instead of joining the run before it.
            in_run = false;
            if (f.size() != 9) continue;
            const auto installed = count(f[5]), upgraded = count(f[6]), removed = count(f[7]);
            if (!installed || !upgraded || !removed) continue;
            runs.push_back(HistoryRun{std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4]),
                                      *installed, *upgraded, *removed, std::string(f[8]), {}});
            in_run = true;
        } else if (f[0] == "PKG" && f.size() == 5 && in_run) {
            runs.back().packages.push_back(
                {std::string(f[1]), std::string(f[2]), std::string(f[3]), std::string(f[4])});
        }
    }
    return runs;
}

std::string version_change(const HistoryPackage& package) {
    const bool from = package.from != "(none)";
    const bool to = package.to != "(none)";
    if (from && to) return package.from + " \u2192 " + package.to;
    if (to) return "\u2192 " + package.to;
    if (from) return package.from + " \u2192";
    return "";
}

}  // namespace tarnwick
