// Stand-in programs on PATH, scoped environment settings and a look at the
// process table, for tests that start real child processes.
#pragma once

#include "support.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A directory of programs that is first on PATH (or all of it, when alone)
// for the lifetime of the object.
class StandInBin {
public:
    explicit StandInBin(bool alone)
        : path_("PATH", alone ? dir_.path().string() : dir_.path().string() + ":" + inherited_path()) {}
    // A copy of the file at source, executable, under name.
    void copy(const std::string& name, const std::string& source) {
        fs::copy_file(source, dir_.path() / name, fs::copy_options::overwrite_existing);
        chmod((dir_.path() / name).c_str(), 0755);
    }
    // The real program at target, under name.
    void link(const std::string& name, const std::string& target) { fs::create_symlink(target, dir_.path() / name); }
    const fs::path& dir() const { return dir_.path(); }

private:
    static std::string inherited_path() {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }
    TempDir dir_;
    ScopedEnv path_;
};

struct ProcessInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
    std::string comm;
};

// Every process in /proc, read from its stat line.
inline std::vector<ProcessInfo> process_table() {
    std::vector<ProcessInfo> table;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(e.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessInfo p;
        p.pid = std::stoi(name);
        p.comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        rest >> p.state >> p.ppid >> p.pgrp;
        table.push_back(p);
    }
    return table;
}

// Processes of group pgrp that have not ended (zombies have ended).
inline int live_members(pid_t pgrp) {
    int n = 0;
    for (const auto& p : process_table()) n += p.pgrp == pgrp && p.state != 'Z';
    return n;
}

// Checks pred every 10 ms until it holds or timeout_ms passes.
inline bool poll_until(const std::function<bool()>& pred, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testing_support
