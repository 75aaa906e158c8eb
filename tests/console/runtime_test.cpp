#include "app/runtime.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>

using namespace tarnwick;
using namespace testing_support;

namespace {

// A shipped engine laid out as the package lays it out.
void make_shipped_engine(const fs::path& engine) {
    spit(engine / "tarnwick.sh", "#!/usr/bin/env bash\necho engine\n", 0644);
    spit(engine / "modules/common.sh", "# common\n", 0600);
    spit(engine / "modules/core.sh", "# core\n", 0644);
    spit(engine / "config/profiles.conf", "Minimal=core\n", 0640);
    spit(engine / "config/tarnwick.conf", "lock_timeout=120\n", 0644);
}

struct timespec mtime_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mtim;
}

void set_mtime(const fs::path& p, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

}  // namespace

TEST(Deploy, FirstStartCopiesTheTreeAndMakesScriptsExecutable) {
    TempDir tmp;
    make_shipped_engine(tmp.path() / "shipped");
    set_mtime(tmp.path() / "shipped/config/tarnwick.conf", 1000000000);
    bool xattr_ok = setxattr((tmp / "shipped/modules/core.sh").c_str(), "user.tarnwick", "x", 1, 0) == 0;

    deploy_engine(tmp / "shipped", tmp / "engine");
    for (const char* f : {"tarnwick.sh", "modules/common.sh", "modules/core.sh", "config/profiles.conf",
                          "config/tarnwick.conf"})
        EXPECT_EQ(slurp(tmp.path() / "engine" / f), slurp(tmp.path() / "shipped" / f)) << f;
    EXPECT_EQ(mode_of(tmp / "engine/tarnwick.sh"), 0755u);
    EXPECT_EQ(mode_of(tmp / "engine/modules/common.sh"), 0755u);
    EXPECT_EQ(mode_of(tmp / "engine/config/profiles.conf"), 0640u);
    EXPECT_EQ(mtime_of(tmp / "engine/config/tarnwick.conf").tv_sec, 1000000000);
    if (xattr_ok) {
        char value[8] = {};
        EXPECT_EQ(getxattr((tmp / "engine/modules/core.sh").c_str(), "user.tarnwick", value, sizeof value), 1);
    }
}

TEST(Deploy, LaterStartRestoresShippedFilesAndKeepsAddedOnes) {
    TempDir tmp;
    make_shipped_engine(tmp.path() / "shipped");
    set_mtime(tmp.path() / "shipped/modules/core.sh", 1100000000);
    deploy_engine(tmp / "shipped", tmp / "engine");

    spit(tmp.path() / "engine/modules/core.sh", "# edited by hand\n", 0444);
    spit(tmp.path() / "engine/modules/local.sh", "# added\n", 0600);
    spit(tmp.path() / "engine/notes.txt", "mine\n", 0600);
    deploy_engine(tmp / "shipped", tmp / "engine");

    EXPECT_EQ(slurp(tmp / "engine/modules/core.sh"), "# core\n");
    EXPECT_EQ(mtime_of(tmp / "engine/modules/core.sh").tv_sec, 1100000000);
    EXPECT_EQ(slurp(tmp / "engine/modules/local.sh"), "# added\n");
    EXPECT_EQ(mode_of(tmp / "engine/modules/local.sh"), 0755u);
    EXPECT_EQ(mode_of(tmp / "engine/notes.txt"), 0600u);
    // No temporary copies are left behind.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(tmp.path() / "engine/modules")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 3u);
}

TEST(Deploy, FailuresAreCollectedAndReportedTogether) {
    TempDir tmp;
    make_shipped_engine(tmp.path() / "shipped");
    // Directories standing where shipped files go, and a file where a directory goes.
    fs::create_directories(tmp.path() / "engine/tarnwick.sh");
    fs::create_directories(tmp.path() / "engine/modules/core.sh");
    spit(tmp.path() / "engine/config", "not a directory\n");
    try {
        deploy_engine(tmp / "shipped", tmp / "engine");
        FAIL() << "no error";
    } catch (const StartupError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("to " + (tmp / "engine/tarnwick.sh") + ": Is a directory"), std::string::npos) << msg;
        EXPECT_NE(msg.find("to " + (tmp / "engine/modules/core.sh") + ": Is a directory"), std::string::npos) << msg;
        EXPECT_NE(msg.find((tmp / "engine/config") + ": File exists"), std::string::npos) << msg;
    }
    // The file that could be copied was copied all the same.
    EXPECT_EQ(slurp(tmp / "engine/modules/common.sh"), "# common\n");
}

TEST(StartUp, PackagedModeDeploysUnderHome) {
    TempDir tmp;
    make_shipped_engine(tmp.path() / "share/tarnwick/Tarnwick_Engine");
    setenv("HOME", (tmp / "home").c_str(), 1);
    Launch launch{true, tmp / "bin/tarnwick", tmp / "share/tarnwick"};
    start_up(launch);
    const std::string base = tmp / "home/.local/share/Tarnwick/2.0.4";
    EXPECT_EQ(ROOT_DIR, base + "/engine");
    EXPECT_EQ(TARNWICK_SCRIPT, base + "/engine/tarnwick.sh");
    EXPECT_EQ(GENERATED_DIR, base + "/generated");
    EXPECT_EQ(ANSIBLE_DIR, tmp / "share/tarnwick/ansible");
    EXPECT_TRUE(fs::is_directory(GENERATED_DIR));
    EXPECT_EQ(mode_of(TARNWICK_SCRIPT), 0755u);
    // The per-user copy is the user's own: it would pass the check of source mode.
    EXPECT_NO_THROW(refuse_foreign_engine(ROOT_DIR, TARNWICK_SCRIPT));
}

TEST(StartUp, PackagedModeWithoutShippedEngine) {
    TempDir tmp;
    setenv("HOME", (tmp / "home").c_str(), 1);
    Launch launch{true, tmp / "bin/tarnwick", tmp / "share/tarnwick"};
    try {
        project_root(launch);
        FAIL() << "no error";
    } catch (const StartupError& e) {
        EXPECT_EQ(std::string(e.what()), "Embedded Tarnwick engine is missing: " + (tmp / "share/tarnwick/Tarnwick_Engine"));
    }
    EXPECT_TRUE(fs::is_directory(tmp / "home/.local/share/Tarnwick/2.0.4"));
    EXPECT_FALSE(fs::exists(tmp / "home/.local/share/Tarnwick/2.0.4/engine"));
}

TEST(StartUp, SourceModeFromTheProgramPath) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "proj/build");
    fs::current_path(tmp.path() / "proj");
    Launch launch = detect_launch("./build/../build/./tarnwick");
    EXPECT_FALSE(launch.packaged);
    EXPECT_EQ(launch.program_file, tmp / "proj/build/tarnwick");
    setenv("HOME", (tmp / "home").c_str(), 1);
    start_up(launch);
    EXPECT_EQ(ROOT_DIR, tmp / "proj");
    EXPECT_EQ(TARNWICK_SCRIPT, tmp / "proj/tarnwick.sh");
    EXPECT_EQ(GENERATED_DIR, tmp / "proj/generated");
    EXPECT_EQ(ANSIBLE_DIR, tmp / "proj/ansible");
    EXPECT_TRUE(fs::is_directory(GENERATED_DIR));
    EXPECT_FALSE(fs::exists(tmp / "home"));

    // A regular file where the generated directory must go stops start-up.
    fs::remove(tmp / "proj/generated");
    spit(tmp / "proj/generated", "x");
    EXPECT_THROW(start_up(launch), StartupError);
    fs::current_path("/");
}

TEST(StartUp, HomeDirectory) {
    TempDir tmp;
    setenv("HOME", (tmp / "elsewhere").c_str(), 1);
    EXPECT_EQ(home_directory(), tmp / "elsewhere");
    unsetenv("HOME");
    EXPECT_EQ(home_directory(), std::string(getpwuid(getuid())->pw_dir));
    if (getuid() == 0) {
        // A user with no password-database entry and no HOME.
        pid_t pid = fork();
        if (pid == 0) {
            if (setuid(54321) != 0) _exit(9);
            try {
                home_directory();
                _exit(1);
            } catch (const StartupError& e) {
                _exit(std::string(e.what()).find("Cannot determine the home directory") == 0 ? 0 : 2);
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The program itself, started as a user would start it.
class Program : public ::testing::Test {
protected:
    TempDir tmp;
    // Installs a copy of the program at rel (for instance "prefix/bin/tarnwick").
    std::string install(const std::string& rel) {
        fs::create_directories(fs::path(tmp / rel).parent_path());
        fs::copy_file(TARNWICK_BINARY, tmp / rel);
        chmod((tmp / rel).c_str(), 0755);
        return tmp / rel;
    }
    // Starts the program, waits for file to appear, then ends the program.
    bool run_until(const std::string& program, const std::vector<std::string>& env, const std::string& file,
                   const std::string& cwd = "/") {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
            execl(program.c_str(), program.c_str(), nullptr);
            _exit(127);
        }
        bool appeared = false;
        for (int i = 0; i < 1000 && !appeared; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            appeared = fs::exists(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return appeared;
    }
};

TEST_F(Program, PackagedFirstAndSecondStart) {
    const std::string program = install("prefix/bin/tarnwick");
    make_shipped_engine(tmp.path() / "prefix/share/tarnwick/Tarnwick_Engine");
    const std::string home = "HOME=" + (tmp / "home");
    const std::string base = tmp / "home/.local/share/Tarnwick/2.0.4";
    ASSERT_TRUE(run_until(program, {home}, base + "/generated/run-tarnwick.sh"));
    EXPECT_EQ(slurp(base + "/generated/run-tarnwick.sh"),
              "#!/usr/bin/env bash\nset -Eeuo pipefail\n\nsudo " + base +
                  "/engine/tarnwick.sh --dry-run --modules core,development,python,node\n");
    EXPECT_EQ(mode_of(base + "/engine/modules/common.sh"), 0755u);
    EXPECT_EQ(std::distance(fs::directory_iterator(base + "/generated"), fs::directory_iterator()), 1);

    spit(base + "/engine/config/tarnwick.conf", "edited\n");
    spit(base + "/engine/extra.sh", "# added\n", 0600);
    fs::remove(base + "/generated/run-tarnwick.sh");
    ASSERT_TRUE(run_until(program, {home}, base + "/generated/run-tarnwick.sh"));
    EXPECT_EQ(slurp(base + "/engine/config/tarnwick.conf"), "lock_timeout=120\n");
    EXPECT_EQ(mode_of(base + "/engine/extra.sh"), 0755u);
}

TEST_F(Program, PackagedWithoutEngineStopsBeforeAnyWindow) {
    const std::string program = install("prefix/bin/tarnwick");
    fs::create_directories(tmp.path() / "prefix/share/tarnwick");
    // No display either: the message must come before Tk is ever started.
    Outcome o = run({program}, {"HOME=" + (tmp / "home"), "-DISPLAY"});
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out, "Embedded Tarnwick engine is missing: " + (tmp / "prefix/share/tarnwick/Tarnwick_Engine") + "\n");
    EXPECT_TRUE(fs::is_directory(tmp / "home/.local/share/Tarnwick/2.0.4"));
}

TEST_F(Program, SourceModeWritesIntoTheProjectTree) {
    const std::string program = install("proj/build/tarnwick");
    ASSERT_TRUE(run_until("./build/tarnwick", {"HOME=" + (tmp / "home")}, tmp / "proj/generated/run-tarnwick.sh",
                          tmp / "proj"));
    EXPECT_NE(slurp(tmp / "proj/generated/run-tarnwick.sh").find("sudo " + (tmp / "proj/tarnwick.sh") + " --dry-run"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "home"));
}

TEST_F(Program, StartupFailuresNameThePath) {
    const std::string program = install("proj/build/tarnwick");
    spit(tmp / "proj/generated", "in the way\n");
    Outcome o = run({program}, {"HOME=" + (tmp / "home")});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.out.find("Cannot create directory " + (tmp / "proj/generated")), std::string::npos) << o.out;
}

TEST_F(Program, NoDisplayGivesTkMessage) {
    const std::string program = install("proj/build/tarnwick");
    Outcome o = run({program}, {"-DISPLAY"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("display"), std::string::npos) << o.out;
}

TEST_F(Program, SourceModeRefusesAnEngineAnotherUserCouldHaveWritten) {
    const bool root = geteuid() == 0;
    const std::string nobody = getpwuid(65534) ? getpwuid(65534)->pw_name : "65534";
    const std::string nogroup = getgrgid(65534) ? getgrgid(65534)->gr_name : "65534";
    struct Case {
        const char* what;
        bool needs_root;  // giving a file to another user or group
        bool script;      // the tree holds a tarnwick.sh
        std::function<void(const std::string& root, const std::string& script)> spoil;
        std::string refused;  // "root" or "script"
        std::string reason;
    };
    const Case cases[] = {
        {"script owned by another user", true, true,
         [](auto&, auto& script) { ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0); }, "script",
         "it is owned by " + nobody + ", not by you or root"},
        {"script writable by others", false, true, [](auto&, auto& script) { chmod(script.c_str(), 0757); },
         "script", "it is writable by every user"},
        {"script writable by another group", true, true,
         [](auto&, auto& script) {
             ASSERT_EQ(chown(script.c_str(), static_cast<uid_t>(-1), 65534), 0);
             chmod(script.c_str(), 0775);
         },
         "script", "it is writable by group " + nogroup + ", which is not your own group"},
        // A build in /tmp/build: anybody may put a tarnwick.sh there later.
        {"engine directory like /tmp, no script yet", false, false,
         [](auto& root, auto&) { chmod(root.c_str(), 01777); }, "root", "it is writable by every user"},
        {"engine directory owned by another user", true, true,
         [](auto& root, auto&) { ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0); }, "root",
         "it is owned by " + nobody + ", not by you or root"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !root) continue;
        const std::string out = "out" + std::to_string(++n);
        const std::string program = install(out + "/build/tarnwick");
        const std::string engine_root = tmp / out, script = tmp / (out + "/tarnwick.sh");
        if (c.script) spit(script, "#!/usr/bin/env bash\nexit 0\n", 0755);
        c.spoil(engine_root, script);
        // No display: the refusal comes before Tk is ever started.
        Outcome o = run({program}, {"HOME=" + (tmp / "home"), "-DISPLAY"});
        EXPECT_NE(o.status, 0);
        EXPECT_EQ(o.out, "Refusing to run the engine at " + (c.refused == "root" ? engine_root : script) + ": " +
                             c.reason + "\n");
        EXPECT_FALSE(fs::exists(engine_root + "/generated"));
    }
}

TEST_F(Program, SourceModeStartsFromATreeOfTheUsersOwn) {
    // Made under umask 022, and under Debian's 002 for users with a group of their own.
    for (const mode_t mask : {mode_t(022), mode_t(002)}) {
        SCOPED_TRACE(mask);
        const std::string proj = tmp / ("proj" + std::to_string(mask));
        const mode_t old_mask = umask(mask);
        install("proj" + std::to_string(mask) + "/build/tarnwick");
        spit(proj + "/tarnwick.sh", "#!/usr/bin/env bash\nexit 0\n", 0777 & ~mask);
        for (const std::string& dir : {proj, proj + "/build"}) chmod(dir.c_str(), 0777 & ~mask);
        umask(old_mask);
        EXPECT_TRUE(run_until(proj + "/build/tarnwick", {"HOME=" + (tmp / "home")}, proj + "/generated/run-tarnwick.sh"));
    }
}
