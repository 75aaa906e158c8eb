/*
 * Builds one table row per host from a scan's outcome and turns rows into cell texts, a line of
 * counts, a sorted and filtered view, and CSV. The row's status is settled when the row is built,
 * and everything later reads it, so changing a count afterwards does not change the status. The
 * view is a list of indices into the rows, which stay in place; it holds only as long as the
 * vector it was made from keeps its order and length. The functions share no state, and the
 * current time is passed in where an age is needed.
 */
#include "fleet/hosts.hpp"

#include "common/lists_age.hpp"

#include <algorithm>
#include <ctime>

namespace tarnwick {
namespace {

// The first test that holds wins, so a host with 1 broken package and 4 security updates is
// broken. Held, phased and not installed packages have no say: a host with only those counts as up
// to date.
HostStatus status_of(const HostRow& row) {
    if (row.broken > 0) return HostStatus::broken;
    if (row.security > 0) return HostStatus::security;
    if (row.updates > 0) return HostStatus::updates;
    if (!row.restart.empty()) return HostStatus::restart;
    return HostStatus::up_to_date;
}

// True when the status came from a report, so that the row's counts mean something.
bool counted(HostStatus s) { return s != HostStatus::not_scanned && s != HostStatus::unreachable && s != HostStatus::failed; }

// Gives an empty string when strftime returns 0. The text takes 19 characters for a four-digit
// year, well within the buffer.
std::string local_time(long long when) {
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) ? buf : "";
}

// Keeps a reported 0 apart from no answer: the first shows "0", the second a blank cell.
std::string count_text(const HostRow& row, long n) { return counted(row.status) ? std::to_string(n) : ""; }

// Leaves bytes outside A to Z alone, so UTF-8 sequences pass through unchanged whatever the
// locale.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), fold);
    return out;
}

// The value a column sorts by, numbers before text.
struct Key {
    long long number = 0;
    std::string text;
    bool operator<(const Key& o) const { return number != o.number ? number < o.number : text < o.text; }
};

Key key_of(const HostRow& row, HostColumn column) {
    switch (column) {
        case HostColumn::host: return {0, row.host};
        // Sorts by the enum's order, so reordering HostStatus changes this column: unreachable (0)
        // comes first and not scanned (7) last. Hosts of equal status are ordered by their
        // message.
        case HostColumn::status: return {static_cast<long long>(row.status), row.failure};
        case HostColumn::updates: return {row.updates, {}};
        case HostColumn::security: return {row.security, {}};
        case HostColumn::held: return {row.held, {}};
        case HostColumn::phased: return {row.phased, {}};
        case HostColumn::broken: return {row.broken, {}};
        case HostColumn::not_installed: return {row.not_installed, {}};
        // Older lists first; hosts without a time last.
        case HostColumn::lists: return {row.lists ? *row.lists : (1LL << 62), {}};
        // Ascending order puts hosts with a restart reason (0) ahead of those without (1), and
        // orders the reasons by their text.
        case HostColumn::restart: return {row.restart.empty() ? 1 : 0, row.restart};
        case HostColumn::scanned: return {row.scanned ? *row.scanned : (1LL << 62), {}};
    }
    return {};
}

// Quotes a value only when it holds a comma, quote or line break, and doubles the quotes inside:
// say "hi" becomes "say ""hi""". Multi-line failure messages thus stay in one field.
void csv_field(std::string& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void csv_line(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        csv_field(out, fields[i]);
    }
    out += "\r\n";
}

}  // namespace

HostRow host_from_report(std::string host, const PackageReport& report, long long scanned) {
    HostRow row;
    row.host = std::move(host);
    row.updates = report.count(STATE_UPDATE);
    row.security = static_cast<long>(report.security.size());
    row.held = report.count("HELD");
    row.phased = report.count("PHASED");
    row.broken = report.count("BROKEN");
    row.not_installed = report.count(STATE_MISSING);
    row.lists = report.lists;
    // The check is needed because front() on an empty container is undefined.
    if (!report.restart.empty()) row.restart = report.restart.front();
    row.scanned = scanned;
    // Must follow the counts and the restart reason, which status_of reads.
    row.status = status_of(row);
    return row;
}

HostRow host_failed(std::string host, std::string message, long long scanned) {
    HostRow row;
    row.host = std::move(host);
    row.status = HostStatus::failed;
    row.failure = std::move(message);
    row.scanned = scanned;
    return row;
}

HostRow host_unreachable(std::string host, std::string message, long long scanned) {
    HostRow row = host_failed(std::move(host), std::move(message), scanned);
    row.status = HostStatus::unreachable;
    return row;
}

std::string status_text(const HostRow& row) {
    // The enum value is the index, so STATUS_WORDS must keep the order of HostStatus.
    const std::string word(STATUS_WORDS[static_cast<size_t>(row.status)]);
    if (row.status != HostStatus::failed) return word;
    // The first line that says something.
    size_t start = row.failure.find_first_not_of(" \t\r\n");
    // With the failure "\n  no sudo\r\nmore", start is 3 and the newline is found at 11, so 8
    // characters are taken and the loop below drops the "\r". Without a newline, find gives npos
    // and substr stops at the end of the text.
    std::string first = start == std::string::npos ? "" : row.failure.substr(start, row.failure.find('\n', start) - start);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t' || first.back() == '\r')) first.pop_back();
    return first.empty() ? word : word + ": " + first;
}

// The values must stand in the order of HostColumn, since fleet_csv picks out the status by its
// index.
std::array<std::string, HOST_COLUMNS> shown_values(const HostRow& row, long long now) {
    const bool reported = counted(row.status);
    std::string lists;
    // "unknown" means the host reported but gave no time for its lists; a host without a report
    // gets a blank.
    if (reported) lists = row.lists ? lists_age(row.lists, now) + " ago" : "unknown";
    return {row.host,
            status_text(row),
            count_text(row, row.updates),
            count_text(row, row.security),
            count_text(row, row.held),
            count_text(row, row.phased),
            count_text(row, row.broken),
            count_text(row, row.not_installed),
            lists,
            row.restart,
            row.scanned ? local_time(*row.scanned) : ""};
}

// Hosts not scanned count only in the total, so the parts may add up to less: 3 up to date, 1
// failed and 1 not scanned give 5 hosts, 3 up to date, 1 unreachable or failed.
std::string fleet_counts(const std::vector<HostRow>& rows) {
    long up = 0, security = 0, updates = 0, broken = 0, restart = 0, lost = 0;
    for (const auto& row : rows) {
        switch (row.status) {
            case HostStatus::up_to_date: ++up; break;
            case HostStatus::security: ++security; break;
            case HostStatus::updates: ++updates; break;
            case HostStatus::broken: ++broken; break;
            case HostStatus::restart: ++restart; break;
            case HostStatus::unreachable:
            case HostStatus::failed: ++lost; break;
            case HostStatus::not_scanned: break;
        }
    }
    std::string line = std::to_string(rows.size()) + " hosts";
    for (const auto& [n, words] : {std::pair{up, "up to date"}, std::pair{security, "with security updates"},
                                   std::pair{updates, "with updates"}, std::pair{broken, "broken"},
                                   std::pair{restart, "need a restart"}, std::pair{lost, "unreachable or failed"}}) {
        if (n > 0) line += "   \u2022   " + std::to_string(n) + " " + words;
    }
    return line;
}

// A click on the sorted column flips its direction; any other click starts that column ascending.
HostOrder clicked(HostOrder now, HostColumn column) {
    if (now.sorted && now.column == column) return {true, column, !now.descending};
    return {true, column, false};
}

std::vector<size_t> host_view(const std::vector<HostRow>& rows, std::string_view typed,
                              std::optional<HostStatus> show, HostOrder order) {
    const std::string key = folded(typed);
    std::vector<size_t> view;
    view.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (show && rows[i].status != *show) continue;
        if (!key.empty() && folded(rows[i].host).find(key) == std::string::npos) continue;
        view.push_back(i);
    }
    if (order.sorted) {
        std::stable_sort(view.begin(), view.end(), [&](size_t a, size_t b) {
            // Swapping the operands reverses the order yet leaves equal rows in their original
            // sequence, which reversing the finished view would not. Negating the comparison
            // instead would call equal rows less than each other, which std::stable_sort does not
            // allow.
            if (order.descending) std::swap(a, b);
            return key_of(rows[a], order.column) < key_of(rows[b], order.column);
        });
    }
    return view;
}

std::string fleet_csv(const std::vector<HostRow>& rows, const std::vector<size_t>& view, long long now) {
    std::string out;
    std::vector<std::string> header;
    for (const auto& c : HOST_COLUMN_INFO) {
        header.emplace_back(c.heading);
        // This extra heading must sit right after the status, where the loop below adds the
        // failure text; otherwise headings and values shift apart.
        if (std::string_view(c.id) == "status") header.emplace_back("Failure");
    }
    csv_line(out, header);
    for (size_t i : view) {
        const HostRow& row = rows[i];
        auto values = shown_values(row, now);
        std::vector<std::string> fields;
        for (size_t c = 0; c < values.size(); ++c) {
            if (c == static_cast<size_t>(HostColumn::status)) {
                fields.emplace_back(STATUS_WORDS[static_cast<size_t>(row.status)]);
                fields.push_back(row.failure);
            } else {
                // Moving is fine here, as values is this row's own copy and each cell is used
                // once.
                fields.push_back(std::move(values[c]));
            }
        }
        csv_line(out, fields);
    }
    return out;
}

}  // namespace tarnwick
