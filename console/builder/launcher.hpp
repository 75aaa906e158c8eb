// Launcher files: small executable bash scripts that hold one engine command.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick {

// A file-system failure; the message names the path and the system's reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* LAUNCHER_NAME = "run-tarnwick.sh";
inline constexpr const char* PACKAGE_LAUNCHER_NAME = "run-tarnwick-packages.sh";
inline constexpr const char* REFRESH_LAUNCHER_NAME = "run-tarnwick-refresh.sh";

// The whole text of a launcher for command, a simple command that the
// launcher execs.
std::string launcher_text(const std::string& command);

// Writes the launcher for command to path and sets its mode to 0755.
void write_launcher_script(const std::string& path, const std::string& command);

// Writes text to path, creating or truncating it in place; a new file gets
// mode 0666 less the umask.
void write_file(const std::string& path, const std::string& text);

// Puts text at path with mode 0755. An existing regular file is replaced by a
// new one renamed over it, so a reader of the old file keeps the old text; a
// symbolic link keeps pointing at its target, which is replaced the same way.
void write_executable(const std::string& path, const std::string& text);

// The whole content of the file at path.
std::string read_file(const std::string& path);

}  // namespace tarnwick
