/*
 * Parses the engine's tab-separated answer about one package into a PackageInfo, and words that
 * record's sizes, origin and homepage as one line. Parsing has no failure result: a field that
 * never arrives stays empty or unset, and facts_line goes by that to leave its part out.
 */
#include "discovery/package_info.hpp"

#include "discovery/states.hpp"

#include <charconv>
#include <iterator>
#include <vector>

namespace tarnwick {
namespace {

// The whole text must be the number: from_chars stops at the first character it cannot use, so "12
// kB" yields nothing, as do an empty text, a value too large for long long and a negative one.
std::optional<long long> decimal(std::string_view text) {
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
}

// The flag, not text.empty(), tells whether a line came before: a blank first line followed by "a"
// must give LF and "a", not just "a".
void add_line(std::string& text, std::string_view line, bool& any) {
    if (any) text += '\n';
    text += line;
    any = true;
}

}  // namespace

PackageInfo read_package_info(std::string_view text) {
    PackageInfo info;
    bool description = false, reason = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // npos + 1 wraps to 0, so without this test a last line lacking its LF would be read for
        // ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view field = line.substr(0, tab), value = line.substr(tab + 1);
        if (field == "Package") info.package = value;
        else if (field == "Summary") info.summary = value;
        else if (field == "Description") add_line(info.description, value, description);
        else if (field == "Section") info.section = value;
        else if (field == "Homepage") info.homepage = value;
        else if (field == "Download-Size") info.download_size = decimal(value);
        else if (field == "Installed-Size") info.installed_size = decimal(value);
        else if (field == "Origin") info.origin = value;
        else if (field == "Reason") add_line(info.reason, value, reason);
    }
    return info;
}

std::string facts_line(const PackageInfo& info) {
    std::vector<std::string> parts;
    if (info.download_size) parts.push_back("Download " + size_text(*info.download_size));
    if (info.installed_size) parts.push_back("Installed " + size_text(*info.installed_size));
    if (!info.origin.empty()) parts.push_back("From " + info.origin);
    if (!info.homepage.empty()) parts.push_back(info.homepage);
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) line += SUMMARY_SEPARATOR;
        line += part;
    }
    return line;
}

}  // namespace tarnwick
