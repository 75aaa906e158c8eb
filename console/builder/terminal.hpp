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

// What a terminal runs: bash with this fixed script, "tarnwick" as its name,
// the launcher path as its first positional argument and, when the console
// wants to hear of the run's end, a status path as its second (neither is
// ever part of the script text). It shows the run's exit status and keeps the
// terminal open until the user presses Enter.
//
// The run is started by a subshell that outlives the terminal: it catches
// SIGHUP, SIGINT and SIGQUIT (caught, not ignored, so the launcher gets them
// back at their defaults), waits for the launcher, which execs sudo and so is
// the run itself, and then writes the exit status and a line feed to the
// status path if there is one (silently giving up when it cannot: the console
// may be gone with its directory). Neither shell has job control, so the
// subshell and the run stay in the terminal's foreground process group, where
// Ctrl-C reaches the run as before. The outer shell leads the terminal's
// session and keeps SIGHUP's default. A terminal that closes sends SIGHUP to
// the group; one that is killed leaves the kernel to hang up the session
// leader and, once that has died, the whole foreground group. Either way the
// run gets the hangup and stops as a closed terminal stops it (129), while
// the subshell waits on to report that.
inline constexpr std::string_view HOLD_SCRIPT =
    "trap : INT; case $1 in /*) launcher=$1 ;; *) launcher=./$1 ;; esac; "
    "(trap : HUP INT QUIT; \"$launcher\"; status=$?; "
    "[ \"$#\" -lt 2 ] || printf '%d\\n' \"$status\" 2>/dev/null >\"$2\"; exit \"$status\"); status=$?; "
    "printf '\\nFinished with exit status %d. Press Enter to close.' \"$status\"; read -r _";

// Starts the first candidate that can be executed, found on PATH, with its
// option and then "bash", "-c", HOLD_SCRIPT, "tarnwick", the launcher path and
// status_path unless it is empty. Never waits for it; a background thread
// reaps it when it ends. The child keeps only descriptors 0, 1 and 2.
bool launch_in_terminal(const std::string& path, const std::string& status_path = "");

}  // namespace tarnwick
