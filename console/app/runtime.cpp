#include "app/runtime.hpp"

#include <attr/libattr.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace tarnwick {

std::string ROOT_DIR;
std::string TARNWICK_SCRIPT;
std::string GENERATED_DIR;
std::string ANSIBLE_DIR;

namespace {

std::string reason(int err) { return std::strerror(err); }

fs::path found_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        fs::path candidate = dir / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Creates dir and its missing parents; an existing directory is fine.
void make_directories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw StartupError("Cannot create directory " + dir.string() + ": " + ec.message());
    if (!fs::is_directory(dir, ec))
        throw StartupError("Cannot create directory " + dir.string() + ": " + reason(ENOTDIR));
}

// Copies one file through a temporary name beside the target, so that the
// target is either the old file or the whole new one, and a read-only old copy
// does not stand in the way.
bool copy_file(const fs::path& src, const fs::path& dst, std::vector<std::string>& failures) {
    auto fail = [&](const std::string& what, int err) {
        failures.push_back(what + ": " + reason(err));
        return false;
    };
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("Cannot read " + src.string(), errno);
    struct stat st {};
    if (fstat(in, &st) != 0) {
        int err = errno;
        close(in);
        return fail("Cannot read " + src.string(), err);
    }
    std::string tmp_name = (dst.parent_path() / ("." + dst.filename().string() + ".XXXXXX")).string();
    int out = mkostemp(tmp_name.data(), O_CLOEXEC);
    if (out < 0) {
        int err = errno;
        close(in);
        return fail("Cannot write " + dst.string(), err);
    }
    int err = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { err = errno; break; }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) { err = errno; break; }
            done += w;
        }
        if (err) break;
    }
    if (!err) {
        // Extended attributes only as far as the file system takes them.
        attr_copy_fd(src.c_str(), in, tmp_name.c_str(), out, nullptr, nullptr);
        if (fchmod(out, st.st_mode & 07777) != 0) err = errno;
    }
    if (!err) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(out, times) != 0) err = errno;
    }
    if (close(out) != 0 && !err) err = errno;
    close(in);
    if (!err && rename(tmp_name.c_str(), dst.c_str()) != 0) err = errno;
    if (err) {
        unlink(tmp_name.c_str());
        return fail("Cannot copy " + src.string() + " to " + dst.string(), err);
    }
    return true;
}

void copy_tree(const fs::path& src, const fs::path& dst, std::vector<std::string>& failures) {
    struct stat st {};
    if (stat(dst.c_str(), &st) != 0) {
        if (mkdir(dst.c_str(), 0700) != 0) {
            failures.push_back("Cannot create directory " + dst.string() + ": " + reason(errno));
            return;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        failures.push_back("Cannot create directory " + dst.string() + ": " + reason(EEXIST));
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(src, ec);
    if (ec) {
        failures.push_back("Cannot read directory " + src.string() + ": " + ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path from = it->path();
        const fs::path to = dst / from.filename();
        struct stat fst {};
        if (stat(from.c_str(), &fst) != 0) {
            failures.push_back("Cannot read " + from.string() + ": " + reason(errno));
            continue;
        }
        if (S_ISDIR(fst.st_mode)) {
            copy_tree(from, to, failures);
        } else {
            copy_file(from, to, failures);
        }
    }
    if (ec) failures.push_back("Cannot read directory " + src.string() + ": " + ec.message());
    // The directory takes its mode and times once its contents are in place.
    struct stat sst {};
    if (stat(src.c_str(), &sst) == 0) {
        if (chmod(dst.c_str(), sst.st_mode & 07777) != 0)
            failures.push_back("Cannot set the mode of " + dst.string() + ": " + reason(errno));
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        if (utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0)
            failures.push_back("Cannot set the times of " + dst.string() + ": " + reason(errno));
    }
}

void make_scripts_executable(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".sh") == 0) {
            std::error_code ignored;
            if (it->is_regular_file(ignored)) chmod(it->path().c_str(), 0755);
        }
    }
}

std::string user_name(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    return pw ? std::string(pw->pw_name) : std::to_string(uid);
}

std::string group_name(gid_t gid) {
    struct group* gr = getgrgid(gid);
    return gr ? std::string(gr->gr_name) : std::to_string(gid);
}

// Why another user could write the file or directory st describes, or swap
// it by renaming or removing it; empty when only this user or root could. A
// group of the user's own, as Debian gives each user under umask 002, counts
// as the user's. A directory that others may write but that has the sticky
// bit, as /tmp has, is accepted where sticky_ok: nobody else can rename or
// remove the user's own entry in it. A symbolic link is judged by its owner
// only, as its own mode means nothing.
std::string foreign_writer(const struct stat& st, bool sticky_ok) {
    if (st.st_uid != geteuid() && st.st_uid != 0) return "owned by " + user_name(st.st_uid) + ", not by you or root";
    if (S_ISLNK(st.st_mode)) return {};
    if (sticky_ok && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return {};
    if (st.st_mode & S_IWOTH) return "writable by every user";
    if ((st.st_mode & S_IWGRP) && st.st_gid != getegid())
        return "writable by group " + group_name(st.st_gid) + ", which is not your own group";
    return {};
}

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
    throw StartupError("Refusing to run the engine at " + path.string() + ": " + why);
}

[[noreturn]] void cannot_check(const fs::path& path, int err) {
    throw StartupError("Cannot check the engine at " + path.string() + ": " + reason(err));
}

struct Found {
    fs::path path;  // with every symbolic link resolved
    struct stat st {};
};

// The walk over everything that a run of the engine as root trusts, in the
// manner of OpenSSH's StrictModes: paths are resolved one component at a time
// as the kernel resolves them, so that every directory passed on the way and
// every symbolic link followed is judged, not only where the path ends.
class EngineCheck {
public:
    void run(const fs::path& root) {
        const fs::path engine_dir = strict(resolve("/", fs::absolute(root).relative_path(), false));
        // tarnwick.sh finds modules/ and config/ beside the file it resolves to.
        fs::path run_dir = engine_dir;
        if (auto script = resolve(engine_dir, "tarnwick.sh", true)) {
            run_dir = strict(*script).parent_path();
            if (run_dir != engine_dir) strict(resolve("/", run_dir.relative_path(), false));
        }
        for (const char* sub : {"modules", "config"}) {
            auto dir = resolve(run_dir, sub, true);
            if (!dir) continue;
            strict(*dir);
            if (S_ISDIR(dir->st.st_mode))
                for (const auto& name : entries(dir->path))
                    if (auto entry = resolve(dir->path, name, true)) strict(*entry);
        }
    }

private:
    // The engine directory and what it holds get no sticky exception.
    static fs::path strict(const std::optional<Found>& found) {
        const std::string why = foreign_writer(found->st, false);
        if (!why.empty()) refuse(found->path, "it is " + why);
        return found->path;
    }

    static std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename());
        if (ec) throw StartupError("Cannot check the engine at " + dir.string() + ": " + ec.message());
        std::sort(names.begin(), names.end());
        return names;
    }

    static struct stat lstat_of(const fs::path& path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) cannot_check(path, errno);
        return st;
    }

    // Resolves rel inside dir (already judged and free of links), judging
    // each directory passed and each link followed; the object at the end is
    // returned unjudged. A name that does not exist gives nothing when
    // may_be_missing, and only in a directory where no other user could
    // create it later.
    std::optional<Found> resolve(fs::path dir, const fs::path& rel, bool may_be_missing) {
        if (dir == "/") judge_passed("/", lstat_of("/"));
        int links_left = 40;  // the kernel's limit on links followed in one lookup
        std::vector<fs::path> todo(rel.begin(), rel.end());
        std::reverse(todo.begin(), todo.end());
        Found found{dir, lstat_of(dir)};
        while (!todo.empty()) {
            const fs::path name = todo.back();
            todo.pop_back();
            if (name.empty() || name == ".") continue;
            if (!S_ISDIR(found.st.st_mode)) cannot_check(found.path, ENOTDIR);
            if (name == "..") {
                dir = dir.parent_path();
                found = {dir, lstat_of(dir)};
                continue;
            }
            const fs::path path = dir / name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) {
                if (errno != ENOENT || !may_be_missing) cannot_check(path, errno);
                const std::string why = foreign_writer(found.st, false);
                if (!why.empty())
                    refuse(path, "it does not exist, and its directory " + dir.string() + " is " + why);
                return std::nullopt;
            }
            if (S_ISLNK(st.st_mode)) {
                judge_passed(path, st);
                if (--links_left < 0) cannot_check(path, ELOOP);
                std::error_code ec;
                const fs::path target = fs::read_symlink(path, ec);
                if (ec) throw StartupError("Cannot check the engine at " + path.string() + ": " + ec.message());
                if (target.is_absolute()) {
                    dir = "/";
                    found = {dir, lstat_of(dir)};
                }
                const fs::path rest = target.relative_path();
                std::vector<fs::path> parts(rest.begin(), rest.end());
                todo.insert(todo.end(), parts.rbegin(), parts.rend());
                continue;
            }
            if (!todo.empty()) judge_passed(path, st);
            dir = path;
            found = {path, st};
        }
        return found;
    }

    // A directory passed on the way, or a link followed.
    static void judge_passed(const fs::path& path, const struct stat& st) {
        const std::string why = foreign_writer(st, true);
        if (!why.empty()) refuse(path, "it is " + why);
    }
};

}  // namespace

void refuse_foreign_engine(const std::string& root) { EngineCheck().run(root); }

Launch detect_launch(const char* argv0) {
    Launch launch;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.parent_path().filename() == "bin") {
        launch.packaged = true;
        launch.resource_dir = (exe.parent_path().parent_path() / "share" / "tarnwick").string();
        launch.program_file = exe.string();
        return launch;
    }
    std::string started = argv0 ? argv0 : "";
    fs::path program;
    if (started.find('/') != std::string::npos) {
        program = started;
    } else if (!started.empty()) {
        program = found_on_path(started);
        // A bare name that PATH resolves to some other file was not how we started.
        if (!program.empty() && !fs::equivalent(program, exe, ec)) program.clear();
    }
    if (program.empty()) program = exe;
    if (program.is_relative()) {
        fs::path cwd = fs::current_path(ec);
        if (ec) throw StartupError("Cannot determine the working directory: " + ec.message());
        program = cwd / program;
    }
    launch.program_file = program.lexically_normal().string();
    return launch;
}

std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    errno = 0;
    struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    throw StartupError("Cannot determine the home directory: HOME is not set and user " +
                       std::to_string(getuid()) + " has no home directory in the password database");
}

void deploy_engine(const std::string& shipped, const std::string& runtime_engine) {
    std::vector<std::string> failures;
    copy_tree(shipped, runtime_engine, failures);
    if (!failures.empty()) {
        std::string msg = "Cannot deploy the Tarnwick engine from " + shipped + " to " + runtime_engine + ":";
        for (const auto& f : failures) msg += "\n  " + f;
        throw StartupError(msg);
    }
    make_scripts_executable(runtime_engine);
}

std::string project_root(const Launch& launch) {
    if (!launch.packaged) return fs::path(launch.program_file).parent_path().parent_path().string();
    const fs::path shipped = fs::path(launch.resource_dir) / "Tarnwick_Engine";
    const fs::path base = fs::path(home_directory()) / ".local" / "share" / "Tarnwick" / VERSION;
    const fs::path engine = base / "engine";
    make_directories(base);
    struct stat st {};
    if (stat(shipped.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw StartupError("Embedded Tarnwick engine is missing: " + shipped.string());
    deploy_engine(shipped.string(), engine.string());
    return engine.string();
}

void start_up(const Launch& launch) {
    ROOT_DIR = project_root(launch);
    TARNWICK_SCRIPT = (fs::path(ROOT_DIR) / "tarnwick.sh").string();
    // The engine runs under sudo in every launcher, so nobody else may have
    // put it there: neither in the project tree, wherever the program was
    // built, nor in the per-user copy, which is only as safe as the home
    // directory above it.
    refuse_foreign_engine(ROOT_DIR);
    if (launch.packaged)
        GENERATED_DIR = (fs::path(home_directory()) / ".local" / "share" / "Tarnwick" / VERSION / "generated").string();
    else
        GENERATED_DIR = (fs::path(ROOT_DIR) / "generated").string();
    make_directories(GENERATED_DIR);
    ANSIBLE_DIR = ((launch.packaged ? fs::path(launch.resource_dir) : fs::path(ROOT_DIR)) / "ansible").string();
}

}  // namespace tarnwick
