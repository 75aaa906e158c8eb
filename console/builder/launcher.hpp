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

// The whole text of a launcher for command.
std::string launcher_text(const std::string& command);

// Writes the launcher for command to path and sets its mode to 0755.
void write_launcher_script(const std::string& path, const std::string& command);

// Writes text to path, creating or truncating it; a new file gets mode 0666
// less the umask.
void write_file(const std::string& path, const std::string& text);

// Writes text to path, creating or truncating it, then sets mode 0755.
void write_executable(const std::string& path, const std::string& text);

// The whole content of the file at path.
std::string read_file(const std::string& path);

}  // namespace tarnwick
