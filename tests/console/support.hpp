// Helpers shared by the console's tests: temporary trees and child processes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// The longest any one wait of a test may take: below ctest's limit of 300 s
// for a test, so that a wait that does not end fails the test, saying what it
// waited for, rather than being cut off by ctest with nothing said.
inline constexpr std::chrono::seconds WAIT_LIMIT{120};

// What each thread of process pid is doing: name, state, the kernel function
// it waits in, and its pending and blocked signals.
inline std::string threads_of(pid_t pid) {
    std::string out;
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream status(task.path() / "status");
        std::ostringstream line;
        line << "  " << task.path().filename().string();
        for (std::string l; std::getline(status, l);)
            if (l.rfind("Name:", 0) == 0 || l.rfind("State:", 0) == 0 || l.rfind("SigPnd:", 0) == 0 ||
                l.rfind("SigBlk:", 0) == 0)
                line << " " << l;
        std::ifstream wchan(task.path() / "wchan");
        std::string w;
        std::getline(wchan, w);
        out += line.str() + " wchan:" + w + "\n";
    }
    return out;
}

// Waits for the child pid to end. When it has not ended within limit, the
// test fails naming what it waited for, and the child is killed and reaped.
// Returns the wait status (-1 when the child had to be killed or was lost).
inline int wait_child(pid_t pid, const std::string& what, std::chrono::milliseconds limit = WAIT_LIMIT) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) {
            ADD_FAILURE() << "lost the child (" << std::strerror(errno) << ") while waiting for " << what;
            return -1;
        }
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "gave up after " << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                          << " s waiting for " << what << "; its threads then:\n"
                          << threads_of(pid);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Reads fd to its end (or through the first stop character, when one is
// given), or until the deadline, when the test fails naming what it waited for.
inline std::string read_to_end(int fd, std::chrono::steady_clock::time_point deadline, const std::string& what,
                               char stop = 0) {
    std::string out;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "gave up waiting for " << what;
            return out;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return out;
        out.append(buf, static_cast<size_t>(got));
        if (stop && out.find(stop) != std::string::npos) return out;
    }
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tarnwick-test-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Leave no read-only directory in the way of removal.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec)) chmod(it->path().c_str(), 0755);
        chmod(path_.c_str(), 0755);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    fs::path path_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(p.c_str(), mode);
}

inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

struct Outcome {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
};

// Runs argv with the given extra environment ("NAME=value", or "-NAME" to
// remove), captures standard output (standard error too when merge_stderr).
inline Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   bool merge_stderr = true, const std::string& cwd = "") {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        if (merge_stderr) dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& e : env) {
            if (!e.empty() && e[0] == '-') unsetenv(e.c_str() + 1);
            else putenv(const_cast<char*>(e.c_str()));
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    o.out = read_to_end(pipefd[0], deadline, "the output of " + argv[0] + " to end");
    close(pipefd[0]);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int status = wait_child(pid, argv[0] + " to end", std::max(left, std::chrono::milliseconds(1000)));
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// Runs the calling test's body as user nobody in a forked child; true when
// the child's checks passed (exit 0).
template <typename Fn>
int as_nobody(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        _exit(fn());
    }
    const int status = wait_child(pid, "the test's child running as nobody to end");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PATH that holds stand-ins for the named terminal programs and nothing else.
class TerminalPath {
public:
    explicit TerminalPath(const std::vector<std::string>& present) {
        for (const auto& name : present) fs::copy_file(FD_REPORT, dir_.path() / name);
        old_path_ = std::getenv("PATH");
        setenv("PATH", dir_.path().c_str(), 1);
        setenv("TARNWICK_TEST_RECORD", record().c_str(), 1);
    }
    ~TerminalPath() { setenv("PATH", old_path_.c_str(), 1); }
    std::string record() const { return dir_ / "record"; }
    // Waits for the stand-in to have written its record.
    std::string wait_record() const {
        for (int i = 0; i < 500; ++i) {
            std::string r = slurp(record());
            if (r.find("fds") != std::string::npos) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no record from the terminal stand-in within 5 s: " << record();
        return slurp(record());
    }

private:
    TempDir dir_;
    std::string old_path_;
};

// An X server of this test's own, so that no other program's window can be
// taken for the one under test. Holds ":<n>" once started.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        const std::string number =
            read_to_end(fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(60), "Xvfb to name its display", '\n');
        close(fds[0]);
        if (!number.empty()) name_ = ":" + std::to_string(std::atoi(number.c_str()));
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_child(pid_, "Xvfb to end on SIGTERM", std::chrono::seconds(30));
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace testing_support
