#include "builder/terminal.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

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

bool launch_in_terminal(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    bool started = false;
    for (const auto& term : TERMINALS) {
        std::string program(term.program);
        std::string option(term.option);
        std::string shell = "bash", dash_c = "-c", script(HOLD_SCRIPT), name = "tarnwick", target = path;
        char* argv[] = {program.data(), option.data(), shell.data(), dash_c.data(), script.data(),
                        name.data(),    target.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
            reap_later(pid);
            started = true;
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

}  // namespace tarnwick
