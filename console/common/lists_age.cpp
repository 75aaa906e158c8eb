/*
 * Puts the age of package lists into words and tells whether it exceeds a week, from two times in
 * seconds.
 */
#include "common/lists_age.hpp"

namespace tarnwick {
namespace {

std::string plural(long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

constexpr long long WEEK = 7LL * 24 * 3600;

}  // namespace

std::string lists_age(std::optional<long long> lists, long long now) {
    if (!lists) return {};
    const long long age = now - *lists;
    // A time ahead of now gives a negative age and lands here too.
    if (age < 60) return "less than a minute";
    if (age < 3600) return plural(age / 60, "minute");
    if (age < 24 * 3600) return plural(age / 3600, "hour");
    return plural(age / (24 * 3600), "day");
}

std::string lists_age_text(std::optional<long long> lists, long long now) {
    if (!lists) return "Package lists: unknown age";
    return "Package lists from " + lists_age(lists, now) + " ago";
}

// Without a time the answer is false, and exactly 604800 seconds is not yet stale.
bool lists_stale(std::optional<long long> lists, long long now) { return lists && now - *lists > WEEK; }

}  // namespace tarnwick
