/*
 * Turns the engine's report text into a PackageReport in one pass. each_line cuts the text at line
 * boundaries, and read_line splits a line at its tabs, then appends a package record or hands a
 * two-field line to read_note. The set of names already seen holds views into the caller's text,
 * while the report owns copies of what it keeps. Lines of other shapes are dropped without an
 * error.
 */
#include "common/report.hpp"

#include <array>
#include <unordered_set>

namespace tarnwick {
namespace {

// Length of the line boundary that starts at text[i], or 0.
size_t boundary_at(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
        case '\n': case '\v': case '\f': case 0x1c: case 0x1d: case 0x1e:
            return 1;
        case '\r':
            return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        // This lead byte also begins ordinary characters, so the next byte decides: C2 85 is a
        // boundary of length 2, C2 A0 (a no-break space) gives 0.
        case 0xc2:  // U+0085
            return (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) ? 2 : 0;
        case 0xe2:  // U+2028, U+2029
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
                const auto c3 = static_cast<unsigned char>(text[i + 2]);
                if (c3 == 0xa8 || c3 == 0xa9) return 3;
            }
            return 0;
        default:
            return 0;
    }
}

// The lines after the records that carry what a record has no field for.
void read_note(std::string_view tag, std::string_view value, PackageReport& report) {
    if (tag == "SECURITY") {
        report.security.emplace(value);
    } else if (tag == "LISTS" && !report.lists && !value.empty() && value.size() <= 18 &&
               value.find_first_not_of("0123456789") == std::string_view::npos) {
        // With at most 18 digits the value fits a long long, so stoll cannot throw. A malformed
        // field leaves lists unset, and a later well-formed line can still fill it.
        report.lists = std::stoll(std::string(value));
    } else if (tag == "RESTART" && !value.empty()) {
        report.restart.emplace_back(value);
    }
}

void read_line(std::string_view line, std::unordered_set<std::string_view>& seen, PackageReport& report) {
    std::array<std::string_view, 6> fields;
    size_t n = 0;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        if (n == fields.size()) return;  // a seventh field
        fields[n++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (n == 2) {
        read_note(fields[0], fields[1], report);
        return;
    }
    if (n != fields.size() || fields[0] != "PACKAGE") return;
    // The first record of a package name wins, even if a later one names another module. Testing
    // before the count keeps the counts adding up to records.size().
    if (!seen.insert(fields[2]).second) return;
    report.counts[std::string(fields[3])] += 1;
    report.records.push_back({std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
                              std::string(fields[4]), std::string(fields[5])});
}

// Calls fn with each line of text, its boundary left out.
template <class Fn>
void each_line(std::string_view text, Fn fn) {
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = boundary_at(text, i);
        if (len == 0) {
            ++i;
            continue;
        }
        fn(text.substr(start, i - start));
        i += len;
        start = i;
    }
    // Text after the last boundary is a line too, but a final boundary adds no empty one: "a\nb"
    // gives a and b, "a\n" only a.
    if (start < text.size()) fn(text.substr(start));
}

}  // namespace

PackageReport read_package_records(std::string_view text) {
    PackageReport report;
    for (auto state : {STATE_CURRENT, STATE_UPDATE, STATE_MISSING, STATE_UNAVAILABLE})
        report.counts[std::string(state)] = 0;
    std::unordered_set<std::string_view> seen;
    each_line(text, [&](std::string_view line) { read_line(line, seen, report); });
    return report;
}

std::vector<std::string> read_restart_reasons(std::string_view text) { return read_package_records(text).restart; }

}  // namespace tarnwick
