// How the console hears that a run it handed to a terminal has ended: the
// terminal's hold script writes the launcher's exit status to a file in a
// directory that only the user can write, under a name the console made up
// for that one launch, and the console watches the directory with inotify.
// Terminals cannot be asked themselves: some hand their command to a server
// process and return at once.
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnwick {

class RunEndError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where end reports go: "tarnwick" in $XDG_RUNTIME_DIR when that is an
// absolute path naming a directory of the user's own that nobody else can
// write (a per-login directory that the session empties at logout); otherwise
// "run-status" beside generated_dir, in the runtime layout.
std::string run_status_dir(const std::string& generated_dir);

class RunEndWatch {
public:
    // Makes dir with mode 0700, or takes an existing directory of the user's
    // own and sets its mode to 0700, and watches it. Throws RunEndError naming
    // the path and the reason when dir is not such a directory (another
    // user's, a symbolic link, a file) or cannot be made or watched.
    explicit RunEndWatch(const std::string& dir);
    ~RunEndWatch();
    RunEndWatch(const RunEndWatch&) = delete;
    RunEndWatch& operator=(const RunEndWatch&) = delete;

    // The inotify descriptor: readable when something arrived in the directory.
    int fd() const { return inotify_fd_; }
    const std::string& dir() const { return dir_; }

    // A status path for one launch, named by a fresh random token that is
    // expected until its report has been read.
    std::string expect();
    // Expects path no longer (its launch did not start).
    void forget(const std::string& path);

    // Reads what the descriptor has (it never blocks) and returns the exit
    // status of every expected run whose report has come, in the order they
    // came (-1 where the file does not hold a number); each report is removed
    // and its name expected no longer. Names not handed out, and anything but
    // a regular file owned by the user, are left alone and count for nothing.
    std::vector<int> collect();

private:
    void take(const std::string& name, std::vector<int>& statuses);
    std::string dir_;
    int dir_fd_ = -1;
    int inotify_fd_ = -1;
    std::unordered_set<std::string> expected_;
};

}  // namespace tarnwick
