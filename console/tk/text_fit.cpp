#include "tk/text_fit.hpp"

#include <algorithm>
#include <vector>

namespace tk {
namespace {

constexpr const char* ELLIPSIS = "\u2026";

bool printable_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The byte offsets at which each character of UTF-8 text ends.
std::vector<size_t> character_ends(const std::string& text) {
    std::vector<size_t> ends;
    for (size_t i = 0; i < text.size(); ++i)
        if (i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xc0) != 0x80) ends.push_back(i + 1);
    return ends;
}

// How many of the longest texts are measured to find the widest.
constexpr size_t MEASURED = 6;

size_t characters(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

}  // namespace

TextFit::TextFit(Ui& ui, const std::string& font) : ui_(ui), font_(Obj::text(font)) {
    fixed_ = ui_.call({"font", "metrics", font_, "-fixed"}).as_bool();
    char_width_ = ui_.call({"font", "measure", font_, "0"}).as_long();
    ellipsis_width_ = ui_.call({"font", "measure", font_, ELLIPSIS}).as_long();
}

long TextFit::width(const std::string& text) {
    // Printable ASCII in a fixed-width face needs no trip to the font; other
    // characters may come from a fallback face of another width.
    if (fixed_ && printable_ascii(text)) return static_cast<long>(text.size()) * char_width_;
    if (auto it = measured_.find(text); it != measured_.end()) return it->second;
    if (measured_.size() > 4096) measured_.clear();
    const long w = ui_.call({"font", "measure", font_, text}).as_long();
    measured_.emplace(text, w);
    return w;
}

std::string TextFit::fit(const std::string& text, long room) {
    if (width(text) <= room) return text;
    const std::vector<size_t> ends = character_ends(text);
    // The most characters that fit before the ellipsis.
    size_t low = 0, high = ends.size();
    while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        if (width(text.substr(0, ends[mid - 1])) + ellipsis_width_ <= room) low = mid;
        else high = mid - 1;
    }
    return (low == 0 ? std::string() : text.substr(0, ends[low - 1])) + ELLIPSIS;
}

long TextFit::widest(size_t count, const std::function<std::string(size_t)>& text) {
    std::vector<std::pair<size_t, size_t>> longest;  // (characters, index)
    for (size_t i = 0; i < count; ++i) {
        longest.emplace_back(characters(text(i)), i);
        if (longest.size() > MEASURED * 4) {
            std::nth_element(longest.begin(), longest.begin() + MEASURED, longest.end(), std::greater<>());
            longest.resize(MEASURED);
        }
    }
    std::sort(longest.begin(), longest.end(), std::greater<>());
    if (longest.size() > MEASURED) longest.resize(MEASURED);
    long widest = 0;
    for (const auto& entry : longest) widest = std::max(widest, width(text(entry.second)));
    return widest;
}

}  // namespace tk
