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

// Starts the first candidate that can be executed, found on PATH, with the
// launcher path as its last argument. Never waits for it; a background thread
// reaps it when it ends. The child keeps only descriptors 0, 1 and 2.
bool launch_in_terminal(const std::string& path);

}  // namespace tarnwick
