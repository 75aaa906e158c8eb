// Start-up: where the engine lives and where launcher files go.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick {

inline constexpr const char* VERSION = "2.0.4";

// Set once by start_up before any window or thread exists; read-only afterwards.
extern std::string ROOT_DIR;
extern std::string TARNWICK_SCRIPT;
extern std::string GENERATED_DIR;
// The Ansible role and playbooks: the package's share/tarnwick/ansible, or
// the project tree's ansible/ in source mode.
extern std::string ANSIBLE_DIR;

// A start-up failure: the message names the path(s) and the system's reason.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the program was started. The installed program lives in a "bin"
// directory whose sibling "share/tarnwick" is the package's resource
// directory; anywhere else it runs from the project tree.
struct Launch {
    bool packaged = false;
    std::string program_file;  // source mode: absolute and lexically normal
    std::string resource_dir;  // packaged mode: holds Tarnwick_Engine
};

// argv0 is the path the program was started by (a bare name is looked up on PATH).
Launch detect_launch(const char* argv0);

// HOME, or the password database's entry for the user when HOME is unset.
std::string home_directory();

// The engine directory; in packaged mode the shipped engine is deployed first.
std::string project_root(const Launch& launch);

// Copies the shipped engine tree over the runtime copy and sets 0755 on every
// ".sh" file in the runtime copy. Throws StartupError listing every failure.
void deploy_engine(const std::string& shipped, const std::string& runtime_engine);

// Sets ROOT_DIR, TARNWICK_SCRIPT, GENERATED_DIR and ANSIBLE_DIR and creates
// GENERATED_DIR; in either mode it refuses an engine, or a directory of
// launchers, that another user could have written (app/safe_path.hpp).
void start_up(const Launch& launch);

}  // namespace tarnwick
