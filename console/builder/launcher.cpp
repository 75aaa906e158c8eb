#include "builder/launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw FileError(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

std::string launcher_text(const std::string& command) {
    return "#!/usr/bin/env bash\nset -Eeuo pipefail\n\n" + command + "\n";
}

void write_launcher_script(const std::string& path, const std::string& command) {
    write_executable(path, launcher_text(command));
}

void write_executable(const std::string& path, const std::string& text) {
    write_file(path, text);
    if (chmod(path.c_str(), 0755) != 0) fail("Cannot set the mode of", path, errno);
}

void write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("Cannot write", path, errno);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            fail("Cannot write", path, err);
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) fail("Cannot write", path, errno);
}

std::string read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("Cannot read", path, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            fail("Cannot read", path, err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

}  // namespace tarnwick
