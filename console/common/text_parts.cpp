#include "common/text_parts.hpp"

#include <iterator>

namespace tarnwick {

std::vector<std::string_view> tab_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

std::string size_text(long long bytes) {
    // In tenths of the unit, rounded half up; the unit is chosen after
    // rounding (999,960 bytes are "1.0 MB"), and the digits are the C
    // locale's whatever the user's is.
    static constexpr const char* UNITS[] = {"kB", "MB", "GB"};
    long long per_tenth = 100;
    size_t unit = 0;
    long long tenths = (bytes + per_tenth / 2) / per_tenth;
    while (unit + 1 < std::size(UNITS) && tenths >= 10000) {
        per_tenth *= 1000;
        ++unit;
        tenths = (bytes + per_tenth / 2) / per_tenth;
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[unit];
}

std::string first_line(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) return "unknown error";
    std::string line = text.substr(start, text.find('\n', start) - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

}  // namespace tarnwick
