#include "discovery/column_fit.hpp"

#include <algorithm>
#include <numeric>

namespace tarnwick {
namespace {

long sum(const std::vector<long>& v) { return std::accumulate(v.begin(), v.end(), 0L); }

// Adds `extra` to widths in proportion to shares (none when all are 0);
// the pixels that division leaves go one each from the first column on.
void share_out(std::vector<long>& widths, long extra, const std::vector<long>& shares) {
    const long total = sum(shares);
    if (total <= 0 || extra <= 0) return;
    long given = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        const long add = extra * shares[i] / total;
        widths[i] += add;
        given += add;
    }
    for (size_t i = 0; given < extra; i = (i + 1) % widths.size()) {
        if (shares[i] > 0) {
            ++widths[i];
            ++given;
        }
    }
}

}  // namespace

std::vector<long> fit_columns(long room, const std::vector<ColumnNeed>& columns) {
    std::vector<long> content, wanted, weights, lacking;
    for (const auto& c : columns) {
        content.push_back(std::max(c.content, c.floor));
        wanted.push_back(std::max({c.content, c.preferred, c.floor}));
        weights.push_back(c.weight);
    }
    if (sum(wanted) <= room) {
        share_out(wanted, room - sum(wanted), weights);
        return wanted;
    }
    if (sum(content) <= room) {
        for (size_t i = 0; i < columns.size(); ++i) lacking.push_back(wanted[i] - content[i]);
        share_out(content, room - sum(content), lacking);
        return content;
    }
    // The largest common cap under which everything fits, then the pixels
    // left over one each to the columns that were cut.
    auto capped = [&](long cap) {
        std::vector<long> w;
        for (size_t i = 0; i < columns.size(); ++i) w.push_back(std::max(columns[i].floor, std::min(content[i], cap)));
        return w;
    };
    long low = 0, high = *std::max_element(content.begin(), content.end());
    while (low < high) {
        const long mid = (low + high + 1) / 2;
        if (sum(capped(mid)) <= room) low = mid;
        else high = mid - 1;
    }
    std::vector<long> widths = capped(low);
    for (size_t i = 0; i < widths.size() && sum(widths) < room; ++i)
        if (content[i] > widths[i]) ++widths[i];
    return widths;
}

}  // namespace tarnwick
