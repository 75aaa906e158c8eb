// Hand-off of a launcher to a terminal emulator.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarnwick {

struct TerminalCandidate {
    std::string_view program;
    std::string_view option;  // the argument before the launcher path
};

inline constexpr std::array<TerminalCandidate, 4> TERMINALS{{
    {"x-terminal-emulator", "-e"},
    {"mate-terminal", "--"},
    {"gnome-terminal", "--"},
    {"xterm", "-e"},
}};

// What a terminal runs: bash with this fixed script, "tarnwick" as its name and
// the launcher path as its one positional argument (never part of the script
// text). It runs the launcher, then shows its exit status and keeps the
// terminal open until the user presses Enter.
inline constexpr std::string_view HOLD_SCRIPT =
    "trap : INT; case $1 in /*) launcher=$1 ;; *) launcher=./$1 ;; esac; \"$launcher\"; status=$?; "
    "printf '\\nFinished with exit status %d. Press Enter to close.' \"$status\"; read -r _";

// Starts the first candidate that can be executed, found on PATH, with its
// option and then "bash", "-c", HOLD_SCRIPT, "tarnwick" and the launcher path.
// Never waits for it; a background thread reaps it when it ends. The child
// keeps only descriptors 0, 1 and 2.
bool launch_in_terminal(const std::string& path);

}  // namespace tarnwick
