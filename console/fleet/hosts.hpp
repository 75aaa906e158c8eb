// The Fleet page's rows: one per inventory host, what its last scan found,
// the Status that sums it up, the line of counts, and the report as CSV.
#pragma once

#include "common/report.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// In the order the rules are tried: the first that holds is the host's.
enum class HostStatus { unreachable, failed, broken, security, updates, restart, up_to_date, not_scanned };

inline constexpr std::array<std::string_view, 8> STATUS_WORDS{
    "Unreachable", "Failed", "Broken packages", "Security updates", "Updates", "Restart required", "Up to date", ""};

struct HostRow {
    std::string host;
    HostStatus status = HostStatus::not_scanned;
    std::string failure;  // the whole message of a failed or unreachable host
    long updates = 0, security = 0, held = 0, phased = 0, broken = 0, not_installed = 0;
    std::optional<long long> lists;
    std::string restart;            // the first RESTART reason
    std::optional<long long> scanned;  // when its answer came, seconds since the epoch
};

// What a scan found: from a host's report, or the note it left instead.
HostRow host_from_report(std::string host, const PackageReport& report, long long scanned);
HostRow host_failed(std::string host, std::string message, long long scanned);
HostRow host_unreachable(std::string host, std::string message, long long scanned);

// "Failed: {first line}" for a failed host, else the Status word.
std::string status_text(const HostRow& row);

// The table's columns, in order.
enum class HostColumn { host, status, updates, security, held, phased, broken, not_installed, lists, restart, scanned };
inline constexpr int HOST_COLUMNS = 11;
struct HostColumnInfo {
    const char* id;
    const char* heading;
    long width;  // at least; never narrower than the heading
};
inline constexpr std::array<HostColumnInfo, HOST_COLUMNS> HOST_COLUMN_INFO{{
    {"host", "Host", 180},
    {"status", "Status", 230},
    {"updates", "Updates", 0},
    {"security", "Security", 0},
    {"held", "Held", 0},
    {"phased", "Phased", 0},
    {"broken", "Broken", 0},
    {"not_installed", "Not installed", 0},
    {"lists", "Lists", 130},
    {"restart", "Restart", 160},
    {"scanned", "Scanned", 160},
}};

// The row's values as the table shows them, column by column; now is for
// the age of the lists.
std::array<std::string, HOST_COLUMNS> shown_values(const HostRow& row, long long now);

// "{m} hosts   •   {u} up to date   •   ..." with the parts that are 0 left
// out, the first always shown.
std::string fleet_counts(const std::vector<HostRow>& rows);

// Sorting and narrowing, as a view over the rows (indices).
struct HostOrder {
    bool sorted = false;
    HostColumn column = HostColumn::host;
    bool descending = false;
};
HostOrder clicked(HostOrder now, HostColumn column);
// Choices of "Show:": all hosts, or those of one Status.
struct HostShow {
    std::string_view label;
    std::optional<HostStatus> status;
};
inline constexpr std::array<HostShow, 8> HOST_SHOW_CHOICES{{
    {"All", std::nullopt},
    {"Unreachable", HostStatus::unreachable},
    {"Failed", HostStatus::failed},
    {"Broken packages", HostStatus::broken},
    {"Security updates", HostStatus::security},
    {"Updates", HostStatus::updates},
    {"Restart required", HostStatus::restart},
    {"Up to date", HostStatus::up_to_date},
}};
// Rows whose host name holds typed (ASCII case folded) and whose Status is
// show's, in order.
std::vector<size_t> host_view(const std::vector<HostRow>& rows, std::string_view typed,
                              std::optional<HostStatus> show, HostOrder order);

// RFC 4180 CSV of rows in the order of view: a header row of the headings,
// then each row's values as shown, with the Status word and the whole
// failure text in two columns of their own in place of the shown Status.
std::string fleet_csv(const std::vector<HostRow>& rows, const std::vector<size_t>& view, long long now);

}  // namespace tarnwick
