/*
 * Runs an engine script with --machine-status under one time limit and returns its exit code and
 * decoded output. run_engine starts the child on two pipes, drain reads them to their end, and
 * wait_until collects the exit status within the same deadline. Trouble on the way becomes text in
 * failure, which status_run hands on as stderr_text.
 */
#include "discovery/status_run.hpp"

#include "discovery/decode.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

int millis_left(Clock::time_point deadline) {
    // The cast drops fractions, so less than a millisecond counts as none left. The result must
    // not be negative, which poll would take as no time limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string limit_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    // 30000 ms gives "30 seconds", 1500 ms gives "1500 ms".
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

struct Fd {
    // -1 means closed. drain relies on this to see which pipes are finished, and reset may be
    // called again without harm.
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// Reads both pipes until both reach end of file or the deadline passes.
bool drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
    char buf[65536];
    while (out_fd.fd >= 0 || err_fd.fd >= 0) {
        // Both pipes are watched together, since a child blocked on one full pipe would never
        // finish the other. poll skips a negative descriptor, so a closed end can stay in the
        // array.
        pollfd fds[2] = {{out_fd.fd, POLLIN, 0}, {err_fd.fd, POLLIN, 0}};
        int left = millis_left(deadline);
        if (left == 0) return false;
        int n = poll(fds, 2, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return false;
        Fd* ends[2] = {&out_fd, &err_fd};
        std::string* sinks[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            if (ends[i]->fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Also tried after a hangup, because data may still be in the pipe. End of file or an
            // error other than EINTR closes this end, which is what lets the loop finish.
            ssize_t got = read(ends[i]->fd, buf, sizeof buf);
            if (got > 0) sinks[i]->append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) ends[i]->reset();
        }
    }
    return true;
}

enum class Waited { exited, lost, running };

// Waits for the child until the deadline.
Waited wait_until(pid_t pid, int& status, Clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return Waited::exited;
        if (r < 0 && errno != EINTR) return Waited::lost;
        if (Clock::now() >= deadline) return Waited::running;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16 and 32 ms and then stay at 32: a quick exit is noticed
        // soon, a slow one costs few wakeups.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

}  // namespace

RawRun run_engine(const std::string& script, std::chrono::milliseconds limit) {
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
    // The actions run in the order they were added, so this comes after the two dup2 calls, which
    // still need the pipe ends it closes.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = script;
    std::string option = "--machine-status";
    char* argv[] = {program.data(), option.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the write ends must go before reading: while one is open the pipe
    // never reaches end of file, and drain would wait out the whole limit.
    out_w.reset();
    err_w.reset();
    if (rc != 0) {
        // posix_spawn returns the error number itself, so rc is used here and not errno.
        run.failure = "Cannot start " + script + ": " + std::strerror(rc);
        return run;
    }

    int status = 0;
    // A child may close its outputs and keep running, so reaching their end is not enough; its
    // exit is awaited under the same deadline.
    Waited waited = drain(out_r, err_r, run.out, run.err, deadline) ? wait_until(pid, status, deadline)
                                                                     : Waited::running;
    if (waited == Waited::lost) {
        run.out.clear();
        run.err.clear();
        run.failure = "Cannot collect the exit status of " + script + ": " + std::strerror(errno);
        return run;
    }
    if (waited == Waited::running) {
        kill(pid, SIGKILL);
        // Collects the killed child so that no zombie stays behind; an interrupted wait is
        // repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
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
    RawRun raw = run_engine(script, limit);
    StatusResult result;
    if (!raw.failure.empty()) {
        result.stderr_text = raw.failure;
        return result;
    }
    auto out = decode_output(raw.out);
    auto err = decode_output(raw.err);
    // If either text cannot be decoded both are dropped, and returncode keeps its default, as it
    // does after a failed run.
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
