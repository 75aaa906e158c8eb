// What the engine says a run would do ("--preview" with "--packages" or
// "--modules"), and the line a page shows for it.
#pragma once

#include "common/status_run.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr std::string_view PREVIEW = "--preview";
// How long one preview is waited for.
inline constexpr std::chrono::seconds PREVIEW_LIMIT{60};

struct Preview {
    long install = 0;  // CHANGE lines of the action "install"
    long upgrade = 0;  // ... and "upgrade"
    long pulled = 0;   // those of them that come as dependencies
    std::vector<std::string> removals;  // names apt would remove, in the engine's order
    // The SIZE line: bytes still to download, and the change in disk space
    // (negative when the run frees space).
    std::optional<long long> download;
    std::optional<long long> disk;
    std::optional<std::string> stop;  // the first STOP line's message
    std::vector<std::string> failures;  // names apt cannot install even alone (FAIL lines)
};

// Reads CHANGE, SIZE, STOP and FAIL lines (fields separated by TABs); SKIP
// lines and lines of any other form are passed over.
Preview read_preview(std::string_view text);

struct PreviewText {
    std::string text;
    bool warning = false;  // shown in the theme's warning colour
};

// The line for `ticked` ticked rows and the plan the engine gave for them:
// "Selected {k}: {i} to install, {u} to upgrade, {p} pulled in   •   {d} to
// download   •   {s} of disk space" ("{s} freed" when space is freed); a run
// that would stop says why, one that apt would make remove packages names
// them, both as warnings; names apt cannot install end the line, as a
// warning too.
PreviewText preview_text(size_t ticked, const Preview& preview);
// The same for a finished preview run. The engine ends with a failure when
// apt would remove packages or cannot install some, after giving its plan
// (SIZE last): that plan is shown; a run that failed otherwise says what went
// wrong.
PreviewText preview_text(size_t ticked, const StatusResult& run);

}  // namespace tarnwick
