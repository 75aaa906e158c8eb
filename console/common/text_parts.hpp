// Pieces of the lines the pages read and write: the fields of an engine line,
// the separator between the parts of a count line, sizes, and what a failed
// engine run said.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The three spaces, bullet and three spaces between the parts of a count line.
inline constexpr std::string_view SUMMARY_SEPARATOR = "   \u2022   ";

// A size in bytes as "{n} kB", "{n} MB" or "{n} GB", one decimal, base 1000.
// bytes is not negative.
std::string size_text(long long bytes);

// The fields of one line of the engine's output, split at every TAB, empty
// ones kept; they point into line.
std::vector<std::string_view> tab_fields(std::string_view line);

// The first line of what a failed run said, trimmed, or "unknown error".
std::string first_line(const std::string& text);

}  // namespace tarnwick
