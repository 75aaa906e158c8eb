// What a page shows of its report: the rows that a search and a "Show:"
// choice let through, in the order of the column last clicked. A view is a
// list of indices into the page's rows, never a copy of them.
#pragma once

#include "discovery/report.hpp"
#include "discovery/states.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The columns both pages sort by, in the order they show them.
enum class SortColumn { name, module, state, installed, candidate };
inline constexpr int SORT_COLUMNS = 5;

struct SortOrder {
    bool sorted = false;  // until the first click the order is the report's
    SortColumn column = SortColumn::name;
    bool descending = false;
};

// A click on the heading of `column`: the first sorts that column up, the
// next reverses it.
SortOrder clicked(SortOrder now, SortColumn column);
// The mark a heading shows after its text: " ▲", " ▼" or nothing.
std::string_view sort_mark(const SortOrder& order, SortColumn column);

// The text typed in a search field, folded for matching.
std::string search_key(std::string_view typed);
// The record's name or module holds the key, ignoring case (ASCII letters;
// package names and module keys have no others).
bool matches(const PackageRecord& record, std::string_view key);
// Whether a goes before b in the column's order, ascending: text in the C
// collation, the state by need.
bool goes_before(SortColumn column, const PackageRecord& a, const StateRow* sa, const PackageRecord& b,
                 const StateRow* sb);

// The indices of the rows shown. Row is anything with `record` (a
// PackageRecord) and `state` (its StateRow, nullptr outside the table).
template <typename Row>
std::vector<size_t> view_of(const std::vector<Row>& rows, std::string_view typed, Show show, SortOrder order) {
    const std::string key = search_key(typed);
    std::vector<size_t> view;
    view.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        if (shown_under(show, rows[i].state, rows[i].record) && matches(rows[i].record, key)) view.push_back(i);
    if (order.sorted) {
        // Equal keys keep the report's order, either way round.
        std::stable_sort(view.begin(), view.end(), [&](size_t a, size_t b) {
            if (order.descending) std::swap(a, b);
            return goes_before(order.column, rows[a].record, rows[a].state, rows[b].record, rows[b].state);
        });
    }
    return view;
}

}  // namespace tarnwick
