// The words a report's records give as their state.
#pragma once

#include <string_view>

namespace tarnwick {

inline constexpr std::string_view STATE_CURRENT = "CURRENT";
inline constexpr std::string_view STATE_UPDATE = "UPDATE_AVAILABLE";
inline constexpr std::string_view STATE_MISSING = "NOT_INSTALLED";
inline constexpr std::string_view STATE_UNAVAILABLE = "UNAVAILABLE";
inline constexpr std::string_view STATE_HELD = "HELD";
inline constexpr std::string_view STATE_PHASED = "PHASED";
inline constexpr std::string_view STATE_BROKEN = "BROKEN";

}  // namespace tarnwick
