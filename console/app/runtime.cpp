/*
 * Finds out how the program was started and fills the four global paths from that, so start_up()
 * must run before anything reads them. detect_launch() tells an installed program from one in a
 * project tree, and start_up() takes its answer. For an installed program the shipped engine is
 * first copied into a per-version directory under the user's home; otherwise the project tree is
 * used in place. Copying goes on past single failures and gathers them, so that one StartupError
 * can name them all.
 */
#include "app/runtime.hpp"

#include "app/safe_path.hpp"

#include <attr/libattr.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Returns an empty path when no directory has the name. An empty entry means the current
// directory, as in the shell: "/a::/b" tries /a, then ".", then /b.
fs::path found_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end so that a trailing colon still yields its last, empty entry:
    // with "/usr/bin:" start becomes 9, equal to the size, and "." is tried.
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
    // Catches a path that exists but is something other than a directory, whatever the call above
    // reported.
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
    // Asked of the open descriptor, so mode and times belong to the very file whose bytes are
    // read.
    struct stat st {};
    if (fstat(in, &st) != 0) {
        // Saved before close(), which may change errno.
        int err = errno;
        close(in);
        return fail("Cannot read " + src.string(), err);
    }
    // The temporary file lies in the target's own directory because rename() cannot cross file
    // systems. mkostemp() writes the unique name into this string.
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
        // write() may take less than it was given: if 4096 of 65536 bytes go out, the next turn
        // offers the remaining 61440.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) { err = errno; break; }
            done += w;
        }
        // The break on a write error leaves only the inner loop; this one ends the reading too.
        if (err) break;
    }
    if (!err) {
        // Extended attributes only as far as the file system takes them.
        attr_copy_fd(src.c_str(), in, tmp_name.c_str(), out, nullptr, nullptr);
        if (fchmod(out, st.st_mode & 07777) != 0) err = errno;
    }
    if (!err) {
        // Set after the last write, which would otherwise change the modification time again.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(out, times) != 0) err = errno;
    }
    // A delayed write error may show up only at close(), so it counts as a failed copy, but it
    // does not replace an earlier error.
    if (close(out) != 0 && !err) err = errno;
    close(in);
    if (!err && rename(tmp_name.c_str(), dst.c_str()) != 0) err = errno;
    if (err) {
        unlink(tmp_name.c_str());
        return fail("Cannot copy " + src.string() + " to " + dst.string(), err);
    }
    return true;
}

// Merges src into dst: files of the same name are replaced, and entries that only dst has stay. A
// failure is recorded and the remaining entries are still copied. Since stat() follows symbolic
// links, a link is copied as the file or directory it points to.
void copy_tree(const fs::path& src, const fs::path& dst, std::vector<std::string>& failures) {
    struct stat st {};
    if (stat(dst.c_str(), &st) != 0) {
        // Only one level is made, so the parent must exist. The owner-only mode allows filling the
        // directory even when the source is read-only.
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
    // On an error increment() turns the iterator into the end iterator, so the loop stops and the
    // check after it reports the error.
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
    // Adding entries changes a directory's modification time, and a mode without write permission
    // would refuse them, so both wait until here.
    if (stat(src.c_str(), &sst) == 0) {
        if (chmod(dst.c_str(), sst.st_mode & 07777) != 0)
            failures.push_back("Cannot set the mode of " + dst.string() + ": " + reason(errno));
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        if (utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0)
            failures.push_back("Cannot set the times of " + dst.string() + ": " + reason(errno));
    }
}

// Sets 0755 whatever mode the copy brought along. This is best effort: a failed chmod() is
// ignored, and an error while walking the tree ends the walk silently.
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

}  // namespace

Launch detect_launch(const char* argv0) {
    Launch launch;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The directory name alone decides: /opt/t/bin/tarnwick counts as packaged, with its resources
    // in /opt/t/share/tarnwick.
    if (!ec && exe.parent_path().filename() == "bin") {
        launch.packaged = true;
        launch.resource_dir = (exe.parent_path().parent_path() / "share" / "tarnwick").string();
        launch.program_file = exe.string();
        return launch;
    }
    // The path used to start the program is preferred to the resolved one, so a symbolic link
    // keeps its own location as the starting point for the project root.
    std::string started = argv0 ? argv0 : "";
    fs::path program;
    if (started.find('/') != std::string::npos) {
        program = started;
    } else if (!started.empty()) {
        // equivalent() also gives false when it fails, in which case the running executable's path
        // is used instead.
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
    // project_root() goes up two levels by name, so "." parts must go. "./tarnwick" started in
    // /src/app/build gives /src/app/build/tarnwick and the root /src/app; with the dot left in,
    // the root would be /src/app/build.
    launch.program_file = program.lexically_normal().string();
    return launch;
}

// An empty HOME counts as unset, and the password database is asked next.
std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    errno = 0;
    struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    throw StartupError("Cannot determine the home directory: HOME is not set and user " +
                       std::to_string(getuid()) + " has no home directory in the password database");
}

// Scripts are made executable only after a copy without failures. When it throws, the files
// already copied stay in place.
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
    // Must come before the copy, because copy_tree() creates just the last directory of its
    // target.
    make_directories(base);
    struct stat st {};
    if (stat(shipped.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw StartupError("Embedded Tarnwick engine is missing: " + shipped.string());
    // Runs at each packaged start, so changes made to shipped files in the user's copy are
    // overwritten.
    deploy_engine(shipped.string(), engine.string());
    return engine.string();
}

// The order matters: the engine is checked once project_root() has put it in place, and the
// launcher directory once it exists. If a step throws, the paths set before it keep their values.
void start_up(const Launch& launch) {
    ROOT_DIR = project_root(launch);
    TARNWICK_SCRIPT = (fs::path(ROOT_DIR) / "tarnwick.sh").string();
    // The engine runs under sudo in every launcher, so nobody else may have
    // put it there: neither in the project tree, wherever the program was
    // built, nor in the per-user copy, which is only as safe as the home
    // directory above it.
    SafePath safe;
    safe.engine(ROOT_DIR);
    // In a packaged run this directory is a sibling of "engine", so copying the engine again
    // leaves the generated files alone.
    if (launch.packaged)
        GENERATED_DIR = (fs::path(home_directory()) / ".local" / "share" / "Tarnwick" / VERSION / "generated").string();
    else
        GENERATED_DIR = (fs::path(ROOT_DIR) / "generated").string();
    make_directories(GENERATED_DIR);
    // The user's terminal runs the launchers, and they run sudo: nobody else
    // may replace one before the window writes the first.
    safe.launcher_directory(GENERATED_DIR);
    // Unlike the engine, the playbook directory of a packaged program is used where it was
    // installed, without a copy under the home directory.
    ANSIBLE_DIR = ((launch.packaged ? fs::path(launch.resource_dir) : fs::path(ROOT_DIR)) / "ansible").string();
}

}  // namespace tarnwick
