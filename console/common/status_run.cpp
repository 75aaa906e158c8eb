#include "common/status_run.hpp"

#include "common/decode.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

extern char** environ;

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

int millis_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string limit_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// One read from fd into sink; closes fd at end of file or on a hard error.
// Returns what read returned.
ssize_t read_some(Fd& fd, std::string& sink) {
    char buf[65536];
    ssize_t got = read(fd.fd, buf, sizeof buf);
    if (got > 0) sink.append(buf, static_cast<size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
    return got;
}

// True once the child has exited; it stays unreaped, so its process id, which
// is also its group's id, cannot pass to another process meanwhile.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The process groups of the status runs now running, so that the program's end
// can end them. A group joins in the same hold of the lock as its engine is
// started, and leaves before its engine is reaped, after which its id could
// pass to another group.
struct RunningGroups {
    std::mutex mutex;
    std::set<pid_t> groups;
    bool ending = false;
};

RunningGroups& running_groups() {
    // Never destroyed: end_status_runs may run from an atexit handler.
    static auto* groups = new RunningGroups;
    return *groups;
}

}  // namespace

void end_status_runs() {
    RunningGroups& running = running_groups();
    std::lock_guard lock(running.mutex);
    running.ending = true;
    for (pid_t group : running.groups) kill(-group, SIGKILL);
}

RawRun run_engine(const std::string& script, std::chrono::milliseconds limit) {
    return run_engine(script, {std::string(MACHINE_STATUS)}, limit);
}

RawRun run_engine(const std::string& script, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit) {
    RawRun run;
    const auto deadline = Clock::now() + limit;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        run.failure = std::string("Cannot create a pipe: ") + std::strerror(errno);
        return run;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.failure = std::string("Cannot create a pipe: ") + std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run;
    }
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]}, err_r{err_pipe[0]}, err_w{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A group of its own, so that the children the engine starts end with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string program = script;
    std::vector<std::string> words = args;
    std::vector<char*> argv{program.data()};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = 0;
    RunningGroups& running = running_groups();
    {
        std::lock_guard lock(running.mutex);
        if (running.ending) rc = ECANCELED;
        else rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
        if (rc == 0) running.groups.insert(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    out_w.reset();
    err_w.reset();
    if (rc != 0) {
        run.failure = "Cannot start " + script + ": " + std::strerror(rc);
        return run;
    }

    // Read both pipes together until both close and the engine has exited. A
    // process the engine left behind may hold the pipes open: once the engine
    // itself has exited, its output is waited for only a short grace longer.
    // exit_fd turns readable when the engine exits (the system call is made
    // directly: glibc 2.36 declares pidfd_open without C linkage).
    Fd exit_fd{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
    bool exited = false;
    int poll_error = 0;
    auto until = deadline;
    auto note_exit = [&] {
        exited = true;
        until = std::min(deadline, Clock::now() + STATUS_RUN_GRACE);
    };
    for (;;) {
        if (!exited && exit_fd.fd < 0 && has_exited(pid)) note_exit();
        if (exited && out_r.fd < 0 && err_r.fd < 0) break;
        int left = millis_left(until);
        if (left == 0) break;
        // Without an exit descriptor, look at the child again every few ms.
        if (!exited && exit_fd.fd < 0 && left > 20) left = 20;
        pollfd fds[3] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {exited ? -1 : exit_fd.fd, POLLIN, 0}};
        int n = poll(fds, 3, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            poll_error = errno;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_some(out_r, run.out);
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_some(err_r, run.err);
        if (fds[2].revents & POLLIN) note_exit();
    }

    // The engine if it still runs, and whatever of its group is left.
    kill(-pid, SIGKILL);
    if (exited && !poll_error) {
        // What the pipes still hold was written before the group ended.
        for (auto [fd, sink] : {std::pair{&out_r, &run.out}, std::pair{&err_r, &run.err}}) {
            if (fd->fd < 0) continue;
            fcntl(fd->fd, F_SETFL, O_NONBLOCK);
            while (fd->fd >= 0 && read_some(*fd, *sink) > 0) {
            }
        }
    }
    {
        std::lock_guard lock(running.mutex);
        running.groups.erase(pid);
    }
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped != pid || poll_error) {
        run.out.clear();
        run.err.clear();
        run.failure = poll_error ? "Cannot read the output of " + script + ": " + std::strerror(poll_error)
                                 : "Cannot collect the exit status of " + script + ": " + std::strerror(errno);
        return run;
    }
    if (!exited) {
        run.out.clear();
        run.err.clear();
        run.failure = "The engine did not finish within " + limit_text(limit) + " and was stopped";
        return run;
    }
    if (WIFEXITED(status)) run.returncode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.returncode = -WTERMSIG(status);
    return run;
}

StatusResult status_run(const std::string& script, std::chrono::milliseconds limit) {
    return status_run(script, {std::string(MACHINE_STATUS)}, limit);
}

StatusResult status_run(const std::string& script, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit) {
    RawRun raw = run_engine(script, args, limit);
    StatusResult result;
    if (!raw.failure.empty()) {
        result.stderr_text = raw.failure;
        return result;
    }
    auto out = decode_output(raw.out);
    auto err = decode_output(raw.err);
    if (!out || !err) {
        result.stderr_text = std::string("The engine's output is not valid text in the locale's encoding (") +
                             nl_langinfo(CODESET) + ")";
        return result;
    }
    result.returncode = raw.returncode;
    result.stdout_text = std::move(*out);
    result.stderr_text = std::move(*err);
    return result;
}

}  // namespace tarnwick
