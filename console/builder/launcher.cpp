#include "builder/launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tarnwick {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw FileError(what + " " + path + ": " + std::strerror(err));
}

// Writes all of text to fd; 0 or the errno of the failed write.
int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The file a write to path lands in: a symbolic link stays and its target
// (which may not exist yet) gets the new text, as an ordinary write through
// the link would.
std::string write_target(const std::string& path) {
    std::filesystem::path target = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, ec); ++hops) {
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.string();
}

// Something other than a regular file (a device, a pipe) is written as it is;
// no shell reads its script from one.
void write_in_place(const std::string& path, const std::string& text) {
    write_file(path, text);
    if (chmod(path.c_str(), 0755) != 0) fail("Cannot set the mode of", path, errno);
}

}  // namespace

void write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("Cannot write", path, errno);
    if (int err = write_all(fd, text)) {
        close(fd);
        fail("Cannot write", path, err);
    }
    if (close(fd) != 0) fail("Cannot write", path, errno);
}

std::string launcher_text(const std::string& command) {
    // The launcher becomes the command: whoever waits for the launcher then
    // waits for sudo, and sudo for the engine. A shell left in between would
    // die at the terminal's hangup at once and look like the run's end while
    // the engine still finishes what it is doing.
    return "#!/usr/bin/env bash\nset -Eeuo pipefail\n\nexec " + command + "\n";
}

void write_launcher_script(const std::string& path, const std::string& command) {
    write_executable(path, launcher_text(command));
}

void write_executable(const std::string& path, const std::string& text) {
    const std::string target = write_target(path);
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        write_in_place(path, text);
        return;
    }
    // Bash reads a script as it runs it, so a launcher is never rewritten in
    // place: the new text goes to a new file beside it, which then takes the
    // old name. A shell running the old file reads on in the old text.
    const auto slash = target.rfind('/');
    std::string temp = slash == std::string::npos ? "." + target + ".XXXXXX"
                                                  : target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) fail("Cannot write", path, errno);
    // The new file goes again when a step fails; err is that step's errno.
    auto give_up = [&](const char* what, int err) {
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        fail(what, path, err);
    };
    if (int err = write_all(fd, text)) give_up("Cannot write", err);
    if (fchmod(fd, 0755) != 0) give_up("Cannot set the mode of", errno);
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) give_up("Cannot write", errno);
    if (rename(temp.c_str(), target.c_str()) != 0) give_up("Cannot write", errno);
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
