/*
 * Learns the exit statuses of launched runs from small files that appear in one private directory.
 * The constructor makes or checks that directory and puts an inotify watch on it; expect hands out
 * a path with a random name and remembers the name; collect drains the events and passes
 * remembered names to take, which reads the file, removes it and drops the name. The set of
 * remembered names decides which files count, so expect has to come before the run that writes the
 * report.
 */
#include "builder/run_end_watch.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tarnwick {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw RunEndError(what + " " + path + ": " + std::strerror(err));
}

// 128 random bits as 32 hexadecimal digits.
std::string random_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RunEndError(std::string("Cannot make a random name: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // The high half of the byte comes first, so 0x3f becomes "3f".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// The exit status a report holds: a decimal number and a line feed, else -1.
int parse_status(const std::string& text) {
    // "130\n" gives 130. "130" lacks the line feed, "\n" has no digits and "12x\n" stops
    // from_chars before end, so these give -1, as does a number too large for int.
    int value = -1;
    if (text.empty() || text.back() != '\n') return -1;
    const char* end = text.data() + text.size() - 1;
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end ? value : -1;
}

}  // namespace

std::string run_status_dir(const std::string& generated_dir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The mask 022 covers write permission for group and others: mode 0700 or 0755 passes, 0770
    // does not.
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 022) == 0)
        return (std::filesystem::path(runtime) / "tarnwick").string();
    return (std::filesystem::path(generated_dir).parent_path() / "run-status").string();
}

RunEndWatch::RunEndWatch(const std::string& dir) : dir_(dir) {
    // An existing entry is accepted here and judged below. Just the last component is made, so the
    // parent has to exist.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("Cannot create directory", dir, errno);
    // Not through a symbolic link: the directory itself must be the user's.
    dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd_ < 0) {
        // Saved because the lstat below may overwrite errno.
        const int err = errno;
        struct stat st {};
        if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw RunEndError("Not watching " + dir + ": it is a symbolic link");
        fail("Cannot open directory", dir, err);
    }
    // The destructor does not run for an object whose constructor throws, so the handler has to
    // close what was opened.
    try {
        struct stat st {};
        if (fstat(dir_fd_, &st) != 0) fail("Cannot read", dir, errno);
        if (st.st_uid != geteuid())
            throw RunEndError("Not watching " + dir + ": it belongs to user " + std::to_string(st.st_uid));
        // Works through the descriptor, so the mode changes on the very directory whose owner was
        // checked.
        if ((st.st_mode & 07777) != 0700 && fchmod(dir_fd_, 0700) != 0) fail("Cannot set the mode of", dir, errno);
        // Non-blocking mode is what lets the read loop in collect end once the queue is empty.
        inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd_ < 0) fail("Cannot watch", dir, errno);
        // A report is complete when its writer closes it; one written
        // elsewhere may also be renamed in.
        if (inotify_add_watch(inotify_fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW) < 0)
            fail("Cannot watch", dir, errno);
    } catch (...) {
        if (inotify_fd_ >= 0) close(inotify_fd_);
        close(dir_fd_);
        throw;
    }
}

RunEndWatch::~RunEndWatch() {
    close(inotify_fd_);
    close(dir_fd_);
}

std::string RunEndWatch::expect() {
    std::string token = random_token();
    expected_.insert(token);
    return dir_ + "/" + token;
}

void RunEndWatch::forget(const std::string& path) {
    // The names are stored without the directory, so the path is reduced to its last component.
    // Erasing an unknown name does nothing.
    expected_.erase(std::filesystem::path(path).filename().string());
}

std::vector<int> RunEndWatch::collect() {
    std::vector<int> statuses;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(inotify_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // An empty queue shows up as -1 with EAGAIN, the normal way out of the loop.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // Events vary in size: a fixed header, then len bytes holding the name and its
            // padding. The step must come from len to land on the next header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: look for every report still expected.
                const std::vector<std::string> names(expected_.begin(), expected_.end());
                // Works on a copy of the names, since take erases from expected_ and would
                // invalidate an iterator into it.
                for (const auto& name : names) take(name, statuses);
            } else if (ev->len > 0) {
                const std::string name(ev->name);
                if (expected_.count(name)) take(name, statuses);
            }
        }
    }
    return statuses;
}

// Reads and removes the report `name` if it is a regular file of the user's
// own; a link, a pipe or another user's file is left where it is.
void RunEndWatch::take(const std::string& name, std::vector<int>& statuses) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
    int fd = openat(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The name stays expected, so a report that has not come yet can still be taken later.
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return;
    }
    char text[32];
    ssize_t n;
    do n = read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    close(fd);
    unlinkat(dir_fd_, name.c_str(), 0);
    // Dropped even when the content does not parse, so a further event for the same name is
    // ignored and a run yields one status.
    expected_.erase(name);
    statuses.push_back(parse_status(std::string(text, n > 0 ? static_cast<size_t>(n) : 0)));
}

}  // namespace tarnwick
