/*
 * Holds the matching and ordering rules that view_of applies to a page's rows: search_key folds
 * the typed text once, matches tests a record against that key, and goes_before compares two
 * records by the column that clicked put in the SortOrder.
 */
#include "discovery/record_view.hpp"

namespace tarnwick {
namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds text but not key, so key must come from search_key: "SSL" would match nothing, while "ssl"
// is found in "OpenSSL" at 4.
bool holds(std::string_view text, std::string_view key) {
    if (key.size() > text.size()) return false;
    for (size_t at = 0; at + key.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < key.size() && folded(text[at + i]) == key[i]) ++i;
        if (i == key.size()) return true;
    }
    return false;
}

// Byte order is the C collation.
int compared(const std::string& a, const std::string& b) { return a.compare(b); }

}  // namespace

SortOrder clicked(SortOrder now, SortColumn column) {
    if (now.sorted && now.column == column) return {true, column, !now.descending};
    return {true, column, false};
}

std::string_view sort_mark(const SortOrder& order, SortColumn column) {
    if (!order.sorted || order.column != column) return "";
    return order.descending ? " \u25bc" : " \u25b2";
}

std::string search_key(std::string_view typed) {
    std::string key(typed);
    for (char& c : key) c = folded(c);
    return key;
}

bool matches(const PackageRecord& record, std::string_view key) {
    return key.empty() || holds(record.package, key) || holds(record.module, key);
}

// Strictly less in each column, so equal keys give false both ways round. std::stable_sort needs
// that, and view_of gets the descending order by swapping a and b, not by negating the result.
bool goes_before(SortColumn column, const PackageRecord& a, const StateRow* sa, const PackageRecord& b,
                 const StateRow* sb) {
    switch (column) {
        case SortColumn::name: return compared(a.package, b.package) < 0;
        case SortColumn::module: return compared(a.module, b.module) < 0;
        case SortColumn::state: return need_of(sa) < need_of(sb);
        case SortColumn::installed: return compared(a.installed, b.installed) < 0;
        case SortColumn::candidate: return compared(a.candidate, b.candidate) < 0;
    }
    return false;
}

}  // namespace tarnwick
