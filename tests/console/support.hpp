// Helpers shared by the console's tests: temporary trees and child processes.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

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
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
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
    int status = 0;
    waitpid(pid, &status, 0);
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
        char buf[32] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n > 0) name_ = ":" + std::to_string(std::atoi(buf));
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace testing_support
