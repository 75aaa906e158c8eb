/*
 * Starts a terminal emulator that runs a launcher, trying the candidates in their listed order
 * until one can be spawned. A detached thread then waits for that process, so the caller returns
 * at once with whether a start succeeded.
 */
#include "builder/terminal.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick {
namespace {

// Started terminals are not tracked; a detached thread only collects the exit
// status so that finished ones do not linger as zombies.
void reap_later(pid_t pid) {
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

bool launch_in_terminal(const std::string& path, const std::string& status_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    bool started = false;
    for (const auto& term : TERMINALS) {
        // The strings own the characters that argv points to, so they have to outlive the spawn
        // call.
        std::string words[] = {std::string(term.program), std::string(term.option), "bash", "-c",
                               std::string(HOLD_SCRIPT), "tarnwick", path, status_path};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        // Leaves out the last word, the status path, so that the script sees one argument and
        // skips the report.
        if (status_path.empty()) argv.pop_back();
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            reap_later(pid);
            started = true;
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

}  // namespace tarnwick
