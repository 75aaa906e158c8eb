/*
 * Parses the engine's tab-separated plan into counts, names and sizes, then words it as one line
 * with a warning flag. Each line of the text updates the same Preview: counts and name lists add
 * up, while the sizes and the stop message keep their first value. The overload for a finished run
 * parses its standard output, then either hands the plan to the other overload or reports the
 * first line of standard error.
 */
#include "common/preview.hpp"

#include "common/text_parts.hpp"

#include <charconv>
#include <limits>

namespace tarnwick {
namespace {


// A whole decimal number, a minus sign allowed; none for anything else.
std::optional<long long> number(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so ptr must reach the end: 12 passes,
    // 12k and +12 do not, and a value too large sets ec.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

void read_line(std::string_view line, Preview& preview) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = tab_fields(line);
    if (f[0] == "CHANGE" && f.size() == 6) {
        const bool pulled = f[5] == "pulled";
        if (f[1] == "install") {
            ++preview.install;
            preview.pulled += pulled;
        } else if (f[1] == "upgrade") {
            ++preview.upgrade;
            preview.pulled += pulled;
        } else if (f[1] == "remove") {
            preview.removals.emplace_back(f[2]);
        }
    } else if (f[0] == "SIZE" && f.size() == 3 && !preview.download) {
        const auto download = number(f[1]), disk = number(f[2]);
        // Both sizes are set together or not at all, which lets preview_text read disk after
        // testing download alone. The lowest long long is refused because preview_text negates a
        // negative disk.
        if (download && disk && *download >= 0 && *disk > std::numeric_limits<long long>::min()) {
            preview.download = download;
            preview.disk = disk;
        }
    } else if (f[0] == "STOP" && f.size() == 2 && !preview.stop) {
        preview.stop = std::string(f[1]);
    } else if (f[0] == "FAIL" && f.size() == 3) {
        preview.failures.emplace_back(f[1]);
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

Preview read_preview(std::string_view text) {
    Preview preview;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        read_line(text.substr(start, end - start), preview);
        start = end + 1;
    }
    return preview;
}


PreviewText preview_text(size_t ticked, const Preview& preview) {
    // A stop message outranks removals, and either replaces the counts; failures are only added
    // after them.
    if (preview.stop) return {*preview.stop, true};
    if (!preview.removals.empty())
        return {"apt would remove " + joined(preview.removals) + ": this run never removes packages", true};
    std::string text = "Selected " + std::to_string(ticked) + ": " + std::to_string(preview.install) +
                       " to install, " + std::to_string(preview.upgrade) + " to upgrade, " +
                       std::to_string(preview.pulled) + " pulled in";
    if (preview.download) {
        text += std::string(SUMMARY_SEPARATOR) + size_text(*preview.download) + " to download";
        text += std::string(SUMMARY_SEPARATOR) +
                (*preview.disk < 0 ? size_text(-*preview.disk) + " freed" : size_text(*preview.disk) + " of disk space");
    }
    if (!preview.failures.empty())
        return {text + std::string(SUMMARY_SEPARATOR) + "apt cannot install " + joined(preview.failures), true};
    return {text, false};
}

PreviewText preview_text(size_t ticked, const StatusResult& run) {
    const Preview preview = read_preview(run.stdout_text);
    // download stands for a SIZE line, the last of a plan: a failed run with FAIL lines but no
    // SIZE is reported as an error, while the same lines followed by SIZE show the plan.
    const bool told = preview.stop || (preview.download && (!preview.removals.empty() || !preview.failures.empty()));
    if (run.returncode != 0 && !told) return {"No preview: " + first_line(run.stderr_text), true};
    return preview_text(ticked, preview);
}

}  // namespace tarnwick
