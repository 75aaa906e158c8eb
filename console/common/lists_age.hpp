// How old a machine's package lists are, in the words every page uses.
#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// "less than a minute", "1 minute", "5 hours", "3 days": the age of lists
// (seconds since the epoch) at now; empty without a time.
std::string lists_age(std::optional<long long> lists, long long now);
// "Package lists from {age} ago", or "Package lists: unknown age" without a
// time; now and lists in seconds since the epoch.
std::string lists_age_text(std::optional<long long> lists, long long now);
// The lists are older than a week.
bool lists_stale(std::optional<long long> lists, long long now);

}  // namespace tarnwick
