// What the engine says of one package ("--package-info NAME"), and how the
// details pane words it.
#pragma once

#include "common/text_parts.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view PACKAGE_INFO = "--package-info";
// How long the details of a package are waited for.
inline constexpr std::chrono::seconds PACKAGE_INFO_LIMIT{30};

struct PackageInfo {
    std::string package;
    std::string summary;
    std::string description;  // its lines joined by LF, blank ones kept
    std::string section;
    std::string homepage;
    std::optional<long long> download_size;   // bytes
    std::optional<long long> installed_size;  // bytes
    std::string origin;  // suite or codename of the candidate's archive
    std::string reason;  // why the package has its state; its lines joined by LF
};

// Reads "FIELD<TAB>value" lines; lines of other fields, and sizes that are
// not decimal numbers, are skipped.
PackageInfo read_package_info(std::string_view text);

// "Download {size}   •   Installed {size}   •   From {origin}   •   {homepage}",
// each part left out when the engine gave nothing for it.
std::string facts_line(const PackageInfo& info);

}  // namespace tarnwick
