/*
 * Checks start-up from two sides: some tests call deploy_engine, project_root, start_up and
 * home_directory in the test process, others run a copy of the built program and judge it by its
 * output and the files it makes. make_shipped_engine lays out the engine tree that most of them
 * start from, and tests then edit, spoil or rearrange it. Program supplies the installing and
 * starting; StartUpCheck builds on it with an account database and trees owned by another user.
 * The launcher run-tarnwick.sh is the sign that a start got through, so a refused start is also
 * checked for its absence. The in-process tests change HOME and path globals such as ROOT_DIR, so
 * each sets HOME before it relies on it.
 */
#include "app/runtime.hpp"
#include "app/safe_path.hpp"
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
    // None of the scripts is executable here, so the 0755 that tests find in a deployed copy can
    // only come from the deployment.
    spit(engine / "modules/common.sh", "# common\n", 0600);
    spit(engine / "modules/core.sh", "# core\n", 0644);
    spit(engine / "lib/history.awk", "# history\n", 0644);
    // 0640 differs from the 0644 of the other config file, so a copy that gave every plain file
    // one fixed mode would be noticed.
    spit(engine / "config/profiles.conf", "Minimal=core\n", 0640);
    spit(engine / "config/tarnwick.conf", "lock_timeout=120\n", 0644);
}

// The zeroed st makes a file that cannot be read yield time 0, which matches none of the times the
// tests set.
struct timespec mtime_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mtim;
}

// The first entry is the access time and the second the modification time. Both get the same whole
// second, so comparing tv_sec alone is enough.
void set_mtime(const fs::path& p, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

}  // namespace

TEST(Deploy, FirstStartCopiesTheTreeAndMakesScriptsExecutable) {
    TempDir tmp;
    make_shipped_engine(tmp.path() / "shipped");
    // A time long past cannot be confused with the moment of copying, so finding it on the copy
    // shows that it was carried over.
    set_mtime(tmp.path() / "shipped/config/tarnwick.conf", 1000000000);
    // Some file systems refuse user attributes. The result is kept so that the copy is checked for
    // the attribute only where the source could hold it.
    bool xattr_ok = setxattr((tmp / "shipped/modules/core.sh").c_str(), "user.tarnwick", "x", 1, 0) == 0;

    deploy_engine(tmp / "shipped", tmp / "engine");
    for (const char* f : {"tarnwick.sh", "modules/common.sh", "modules/core.sh", "config/profiles.conf",
                          "config/tarnwick.conf"})
        EXPECT_EQ(slurp(tmp.path() / "engine" / f), slurp(tmp.path() / "shipped" / f)) << f;
    // The two scripts start at 0644 and 0600 and both end at 0755, so the mode is set outright.
    // Merely adding execute bits to 0600 would give 0711.
    EXPECT_EQ(mode_of(tmp / "engine/tarnwick.sh"), 0755u);
    EXPECT_EQ(mode_of(tmp / "engine/modules/common.sh"), 0755u);
    EXPECT_EQ(mode_of(tmp / "engine/config/profiles.conf"), 0640u);
    EXPECT_EQ(mtime_of(tmp / "engine/config/tarnwick.conf").tv_sec, 1000000000);
    if (xattr_ok) {
        char value[8] = {};
        // getxattr returns the length of the value, which is 1 for the single byte stored above.
        EXPECT_EQ(getxattr((tmp / "engine/modules/core.sh").c_str(), "user.tarnwick", value, sizeof value), 1);
    }
}

TEST(Deploy, LaterStartRestoresShippedFilesAndKeepsAddedOnes) {
    TempDir tmp;
    make_shipped_engine(tmp.path() / "shipped");
    set_mtime(tmp.path() / "shipped/modules/core.sh", 1100000000);
    deploy_engine(tmp / "shipped", tmp / "engine");

    // Read-only as well as edited: for a user other than root, a restore that opened this file for
    // writing would fail.
    spit(tmp.path() / "engine/modules/core.sh", "# edited by hand\n", 0444);
    spit(tmp.path() / "engine/modules/local.sh", "# added\n", 0600);
    spit(tmp.path() / "engine/notes.txt", "mine\n", 0600);
    deploy_engine(tmp / "shipped", tmp / "engine");

    EXPECT_EQ(slurp(tmp / "engine/modules/core.sh"), "# core\n");
    EXPECT_EQ(mtime_of(tmp / "engine/modules/core.sh").tv_sec, 1100000000);
    EXPECT_EQ(slurp(tmp / "engine/modules/local.sh"), "# added\n");
    // Scripts become executable even when they were not shipped: local.sh goes from 0600 to 0755,
    // while notes.txt, which is no script, stays at 0600.
    EXPECT_EQ(mode_of(tmp / "engine/modules/local.sh"), 0755u);
    EXPECT_EQ(mode_of(tmp / "engine/notes.txt"), 0600u);
    // No temporary copies are left behind.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(tmp.path() / "engine/modules")) entries += e.is_regular_file();
    // The three are common.sh and core.sh, which were shipped, and local.sh, which was added.
    EXPECT_EQ(entries, 3u);
}

// One deployment meets three obstacles of two kinds. It has to go on past each, copy what it can,
// and only then throw a single StartupError that holds them all.
TEST(Deploy, FailuresAreCollectedAndReportedTogether) {
    TempDir tmp;
    make_shipped_engine(tmp.path() / "shipped");
    // Directories standing where shipped files go, and a file where a directory goes.
    fs::create_directories(tmp.path() / "engine/tarnwick.sh");
    fs::create_directories(tmp.path() / "engine/modules/core.sh");
    // With a plain file in its place, config/ cannot be made, so the error looked for below names
    // the directory and not the files that belong in it.
    spit(tmp.path() / "engine/config", "not a directory\n");
    try {
        deploy_engine(tmp / "shipped", tmp / "engine");
        FAIL() << "no error";
    } catch (const StartupError& e) {
        const std::string msg = e.what();
        // Each failure is searched for on its own, so the test does not fix the order in which
        // they are listed.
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
    // This home directory does not exist yet, so start_up has to create the whole chain of
    // directories below it.
    setenv("HOME", (tmp / "home").c_str(), 1);
    Launch launch{true, tmp / "bin/tarnwick", tmp / "share/tarnwick"};
    start_up(launch);
    const std::string base = tmp / "home/.local/share/Tarnwick/2.0.4";
    EXPECT_EQ(ROOT_DIR, base + "/engine");
    EXPECT_EQ(TARNWICK_SCRIPT, base + "/engine/tarnwick.sh");
    EXPECT_EQ(GENERATED_DIR, base + "/generated");
    // The playbook directory is not copied per user. It stays in the shipped share tree, while the
    // engine and the generated directory lie under the home directory.
    EXPECT_EQ(ANSIBLE_DIR, tmp / "share/tarnwick/ansible");
    EXPECT_TRUE(fs::is_directory(GENERATED_DIR));
    EXPECT_EQ(mode_of(TARNWICK_SCRIPT), 0755u);
    // The per-user copy is the user's own: it would pass the check of source mode.
    EXPECT_NO_THROW(refuse_foreign_engine(ROOT_DIR));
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
    // The versioned directory is already there when the error is thrown, but no engine directory
    // has been begun, so a failed start leaves no half-made copy.
    EXPECT_TRUE(fs::is_directory(tmp / "home/.local/share/Tarnwick/2.0.4"));
    EXPECT_FALSE(fs::exists(tmp / "home/.local/share/Tarnwick/2.0.4/engine"));
}

TEST(StartUp, SourceModeFromTheProgramPath) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "proj/build");
    fs::current_path(tmp.path() / "proj");
    // No program file exists at this path: the dots are resolved from the text and the working
    // directory alone, and give proj/build/tarnwick.
    Launch launch = detect_launch("./build/../build/./tarnwick");
    EXPECT_FALSE(launch.packaged);
    EXPECT_EQ(launch.program_file, tmp / "proj/build/tarnwick");
    setenv("HOME", (tmp / "home").c_str(), 1);
    start_up(launch);
    // The project root is the parent of the directory that holds the program: from
    // proj/build/tarnwick it is proj, and every other path hangs off that.
    EXPECT_EQ(ROOT_DIR, tmp / "proj");
    EXPECT_EQ(TARNWICK_SCRIPT, tmp / "proj/tarnwick.sh");
    EXPECT_EQ(GENERATED_DIR, tmp / "proj/generated");
    EXPECT_EQ(ANSIBLE_DIR, tmp / "proj/ansible");
    EXPECT_TRUE(fs::is_directory(GENERATED_DIR));
    // Source mode keeps everything in the project tree, so the home directory named above is never
    // created.
    EXPECT_FALSE(fs::exists(tmp / "home"));

    // A regular file where the generated directory must go stops start-up.
    fs::remove(tmp / "proj/generated");
    spit(tmp / "proj/generated", "x");
    EXPECT_THROW(start_up(launch), StartupError);
    // The working directory is shared by the whole process. Leaving the temporary tree here keeps
    // later tests from inheriting a directory inside it.
    fs::current_path("/");
}

TEST(StartUp, HomeDirectory) {
    TempDir tmp;
    setenv("HOME", (tmp / "elsewhere").c_str(), 1);
    EXPECT_EQ(home_directory(), tmp / "elsewhere");
    unsetenv("HOME");
    EXPECT_EQ(home_directory(), std::string(getpwuid(getuid())->pw_dir));
    // Only root can switch to an arbitrary uid, so this part is left out for other users.
    if (getuid() == 0) {
        // A user with no password-database entry and no HOME.
        pid_t pid = fork();
        // Giving up root cannot be undone, so it happens in a child. The exit status tells the
        // parent what came of it: 0 for the right error, 1 for no error, 2 for another message, 9
        // if the uid could not be changed. _exit skips destructors and exit handlers, which belong
        // to the parent.
        if (pid == 0) {
            if (setuid(54321) != 0) _exit(9);
            try {
                home_directory();
                _exit(1);
            } catch (const StartupError& e) {
                _exit(std::string(e.what()).find("Cannot determine the home directory") == 0 ? 0 : 2);
            }
        }
        const int status = wait_child(pid, "the child without a home directory to end");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// The program itself, started as a user would start it.
class Program : public ::testing::Test {
protected:
    // Each test gets a tree of its own, and the paths given to install are relative to it.
    TempDir tmp;
    // Installs a copy of the program at rel (for instance "prefix/bin/tarnwick").
    std::string install(const std::string& rel) {
        fs::create_directories(fs::path(tmp / rel).parent_path());
        // The program works out its mode and its paths from where it lies, so tests place a copy
        // instead of running the built one: under prefix/bin it acts as an installed package,
        // under proj/build as a source tree. copy_file throws if the target exists, so a path can
        // be used once in a tree.
        fs::copy_file(TARNWICK_BINARY, tmp / rel);
        chmod((tmp / rel).c_str(), 0755);
        return tmp / rel;
    }
    // Starts the program, waits for file to appear, then ends the program.
    bool run_until(const std::string& program, const std::vector<std::string>& env, const std::string& file,
                   const std::string& cwd = "/") {
        return run_until(std::vector<std::string>{program}, env, file, cwd);
    }
    // The same for a command line whose last word is the program.
    bool run_until(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& file,
                   const std::string& cwd = "/") {
        pid_t pid = fork();
        if (pid == 0) {
            // This has to come before execvp, because a relative program such as ./build/tarnwick
            // is looked up from the new directory. The statuses 126 and 127 tell a failed chdir
            // from a failed start.
            if (chdir(cwd.c_str()) != 0) _exit(126);
            // putenv keeps the pointer and does not copy the text. That holds here, since env
            // lives until execvp replaces the process.
            for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        bool appeared = false;
        // 1000 rounds of 10 ms give the limit of 10 s. The file must not exist beforehand, or the
        // wait ends after the first round.
        for (int i = 0; i < 1000 && !appeared; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            appeared = fs::exists(file);
        }
        if (!appeared) ADD_FAILURE() << "no " << file << " within 10 s of the start";
        // A file can exist before its text is complete, so the program gets a moment longer before
        // it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The signal reaches the program even behind a prefix such as as_user, because each
        // command there replaces itself with the next and the pid stays the same.
        kill(pid, SIGTERM);
        const int status = wait_child(pid, "the program to end on SIGTERM", std::chrono::seconds(30));
        // Ending by SIGTERM shows that the program was still running at this point. One that had
        // exited or crashed earlier leaves another wait status and fails here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
        return appeared;
    }
};

TEST_F(Program, PackagedFirstAndSecondStart) {
    const std::string program = install("prefix/bin/tarnwick");
    make_shipped_engine(tmp.path() / "prefix/share/tarnwick/Tarnwick_Engine");
    const std::string home = "HOME=" + (tmp / "home");
    const std::string base = tmp / "home/.local/share/Tarnwick/2.0.4";
    ASSERT_TRUE(run_until(program, {home}, base + "/generated/run-tarnwick.sh"));
    // Nobody has pressed anything yet: the launcher is written by the start itself, with a dry run
    // and the four modules selected at first.
    EXPECT_EQ(slurp(base + "/generated/run-tarnwick.sh"),
              "#!/usr/bin/env bash\nset -Eeuo pipefail\n\nsudo " + base +
                  "/engine/tarnwick.sh --dry-run --modules core,development,python,node\n");
    EXPECT_EQ(mode_of(base + "/engine/modules/common.sh"), 0755u);
    // The launcher is the only entry, so writing it leaves no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(base + "/generated"), fs::directory_iterator()), 1);

    spit(base + "/engine/config/tarnwick.conf", "edited\n");
    spit(base + "/engine/extra.sh", "# added\n", 0600);
    // Without this removal the second run_until would find the launcher of the first start and
    // return before the new start had done its work.
    fs::remove(base + "/generated/run-tarnwick.sh");
    ASSERT_TRUE(run_until(program, {home}, base + "/generated/run-tarnwick.sh"));
    EXPECT_EQ(slurp(base + "/engine/config/tarnwick.conf"), "lock_timeout=120\n");
    EXPECT_EQ(mode_of(base + "/engine/extra.sh"), 0755u);
}

TEST_F(Program, PackagedWithoutEngineStopsBeforeAnyWindow) {
    const std::string program = install("prefix/bin/tarnwick");
    // The share directory is there but holds no engine. That is enough for packaged mode, whose
    // error is expected below.
    fs::create_directories(tmp.path() / "prefix/share/tarnwick");
    // No display either: the message must come before Tk is ever started.
    Outcome o = run({program}, {"HOME=" + (tmp / "home"), "-DISPLAY"});
    EXPECT_NE(o.status, 0);
    // The whole output is compared, so the program may print nothing besides this one line.
    EXPECT_EQ(o.out, "Embedded Tarnwick engine is missing: " + (tmp / "prefix/share/tarnwick/Tarnwick_Engine") + "\n");
    EXPECT_TRUE(fs::is_directory(tmp / "home/.local/share/Tarnwick/2.0.4"));
}

TEST_F(Program, SourceModeWritesIntoTheProjectTree) {
    const std::string program = install("proj/build/tarnwick");
    // The program is named relative to the project directory, as when started by hand from there,
    // and still has to write absolute paths into the launcher.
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
    // The tree holds no entry script, yet the start gets as far as Tk: a missing script alone does
    // not stop source mode.
    Outcome o = run({program}, {"-DISPLAY"});
    EXPECT_EQ(o.status, 1);
    // The wording is Tk's own, so only the word display is looked for.
    EXPECT_NE(o.out.find("display"), std::string::npos) << o.out;
}

// The start-up check, as an ordinary user meets it: the program runs as
// tw-user (neither root nor nobody), in trees of that user's own, and another
// user's files belong to nobody. The program sees a password and
// group database of the test's own, mounted over /etc/passwd and /etc/group
// for it alone: the machine's entries, tw-user with its private group tw-user,
// and tw-mate, whose primary group is tw-lab.
class StartUpCheck : public Program {
protected:
    // These numbers also stand as plain text in the database lines, the setpriv arguments, the ACL
    // entries and the expected messages, so a change has to be made in all of them.
    static constexpr uid_t user = 54321;
    static constexpr gid_t group = 54321;
    static constexpr uid_t mate = 54322;
    static constexpr gid_t lab = 54330;
    // The command line that goes before the program's path. write_databases builds it anew on each
    // call, so it must be copied only after the last such call.
    std::vector<std::string> as_user;

    // Writes the test's databases: tw-user's primary group, and the members
    // listed for group tw-user.
    void write_databases(gid_t user_primary = group, const std::string& listed = "") {
        // The machine's own entries come first, so root and nobody still resolve. tw-mate always
        // has tw-lab as primary group; giving user_primary the value lab puts both users in it.
        spit(tmp / "passwd",
             slurp("/etc/passwd") + "tw-user:x:54321:" + std::to_string(user_primary) +
                 "::/nonexistent:/bin/sh\ntw-mate:x:54322:54330::/nonexistent:/bin/sh\n");
        spit(tmp / "group", slurp("/etc/group") + "tw-user:x:54321:" + listed + "\ntw-lab:x:54330:\n");
        // The order matters: mounting needs root, so setpriv drops it last. The shell takes the
        // two database files as $1 and $2; after shift 2, what remains is setpriv with its options
        // and the program, which exec runs. The mounts are seen only in the namespace that unshare
        // makes. --clear-groups removes root's supplementary groups, which would otherwise stay
        // with tw-user.
        as_user = {"unshare", "--mount", "--", "sh", "-c",
                   "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && shift 2 && exec \"$@\"",
                   "sh", tmp / "passwd", tmp / "group",
                   "setpriv", "--reuid=54321", "--regid=" + std::to_string(user_primary), "--clear-groups"};
    }

    // The ASSERT leaves only this helper. After a failure the calling test is marked as failed but
    // goes on.
    static void setfacl(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"setfacl"};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome o = run(argv);
        ASSERT_EQ(o.status, 0) << o.out;
    }

    // A case's directory, root's and readable by all, like /home or /tmp.
    struct Tree {
        std::string dir;      // above the engine: an ancestor that is no user's
        std::string program;  // the installed program
        std::string engine;   // the engine directory the program runs
        std::string home;
        // Where the launcher is expected. make_tree does not create it; a case that needs it
        // beforehand makes it.
        std::string generated;
    };

    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test here needs a check
        // for root of its own.
        if (geteuid() != 0) GTEST_SKIP() << "needs root: runs the program as another user, in trees given to that user";
        // tw-user does not own the temporary directory but has to pass through it to reach the
        // trees below.
        chmod(tmp.path().c_str(), 0755);
        write_databases();
    }

    // lchown changes a link itself and not its target, and the iterator does not descend through
    // links to directories, so nothing outside top changes hands.
    static void give_to_user(const fs::path& top, gid_t gid = group) {
        ASSERT_EQ(lchown(top.c_str(), user, gid), 0);
        for (const auto& e : fs::recursive_directory_iterator(top))
            ASSERT_EQ(lchown(e.path().c_str(), user, gid), 0) << e.path();
    }

    // Makes every file and directory under top as a umask of mask would have.
    static void apply_umask(const fs::path& top, mode_t mask) {
        chmod(top.c_str(), 0777 & ~mask);
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            // chmod follows links and would change the target, which may lie outside the tree.
            if (e.is_symlink()) continue;
            const bool exec = e.is_directory() || e.path().extension() == ".sh" || e.path().filename() == "tarnwick";
            // A mask of 002 gives 0775 for directories and scripts and 0664 for other files; 022
            // gives 0755 and 0644.
            chmod(e.path().c_str(), (exec ? 0777 : 0666) & ~mask);
        }
    }

    // A project tree of the user's (source mode) or an installed package
    // with a home directory of the user's (packaged mode), made under mask.
    Tree make_tree(const std::string& name, bool packaged, mode_t mask = 022) {
        Tree t;
        t.dir = tmp / name;
        fs::create_directories(t.dir);
        // create_directories is subject to the umask of the test process, so the mode is set
        // outright.
        chmod(t.dir.c_str(), 0755);
        t.home = t.dir + "/home";
        fs::create_directories(t.home);
        chmod(t.home.c_str(), 0755 & ~mask);
        if (packaged) {
            t.program = install(name + "/prefix/bin/tarnwick");
            make_shipped_engine(t.dir + "/prefix/share/tarnwick/Tarnwick_Engine");
            // The installed package stays root's and under 022 whatever the mask. The mask affects
            // only the user's side, and the engine copy below the home directory does not exist
            // until the program has run.
            apply_umask(t.dir + "/prefix/share/tarnwick/Tarnwick_Engine", 022);
            t.engine = t.home + "/.local/share/Tarnwick/2.0.4/engine";
            t.generated = t.home + "/.local/share/Tarnwick/2.0.4/generated";
        } else {
            t.program = install(name + "/proj/build/tarnwick");
            t.engine = t.dir + "/proj";
            make_shipped_engine(t.engine);
            apply_umask(t.engine, mask);
            // This comes after the program and the engine files are in place, so that all of them,
            // the build directory included, become the user's.
            give_to_user(t.engine);
            t.generated = t.engine + "/generated";
        }
        give_to_user(t.home);
        return t;
    }
};

TEST_F(StartUpCheck, TreesThatOthersCouldWriteDoNotStart) {
    // The message names an owner by account name. On a machine with no entry for uid 65534 the
    // number stands in for it.
    const std::string nobody = getpwuid(65534) ? getpwuid(65534)->pw_name : "65534";
    const std::string every = "it is writable by every user";
    auto give_away = [](const std::string& path, uid_t uid, gid_t gid) {
        ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
    };
    // A directory beside the engine that every user may write, as /tmp.
    auto shared = [](const Tree& t) {
        fs::create_directories(t.dir + "/shared");
        chmod((t.dir + "/shared").c_str(), 01777);
        return t.dir + "/shared";
    };
    struct Case {
        const char* what;
        bool packaged;
        // Spoils the tree; returns the path the message must name.
        std::function<std::string(const Tree&)> spoil;
        std::string reason;  // {dir} stands for the case's directory
    };
    const Case cases[] = {
        {"entry script owned by another user", false,
         [&](const Tree& t) {
             // The mode stays 0755, so ownership is the only thing wrong with the script.
             give_away(t.engine + "/tarnwick.sh", 65534, 65534);
             return t.engine + "/tarnwick.sh";
         },
         "it is owned by " + nobody + ", not by you or root"},
        {"entry script writable by others", false,
         [](const Tree& t) {
             // 0757 gives write to others but not to the group, so the reason cannot come from the
             // group check.
             chmod((t.engine + "/tarnwick.sh").c_str(), 0757);
             return t.engine + "/tarnwick.sh";
         },
         every},
        {"sourced module file writable by every user", false,
         [](const Tree& t) {
             chmod((t.engine + "/modules/common.sh").c_str(), 0666);
             return t.engine + "/modules/common.sh";
         },
         every},
        {"library file writable by every user", false,
         [](const Tree& t) {
             chmod((t.engine + "/lib/history.awk").c_str(), 0646);
             return t.engine + "/lib/history.awk";
         },
         every},
        {"module file owned by nobody", false,
         [&](const Tree& t) {
             // The group stays the user's own, so only the owner can be the cause.
             give_away(t.engine + "/modules/core.sh", 65534, group);
             return t.engine + "/modules/core.sh";
         },
         "it is owned by " + nobody + ", not by you or root"},
        {"config/ writable by a group the database does not know", false,
         [&](const Tree& t) {
             // Neither the machine's entries nor the test's are expected to hold 54399. The owner
             // is still the user, and 0775 on the next line adds the group write that makes the
             // group matter.
             give_away(t.engine + "/config", user, 54399);
             chmod((t.engine + "/config").c_str(), 0775);
             return t.engine + "/config";
         },
         "it is writable by group 54399, which the group database does not know"},
        // A lab's users share their primary group.
        {"tree under umask 002 in a primary group that others share", false,
         [&](const Tree& t) {
             apply_umask(t.engine, 002);
             give_to_user(t.engine, lab);
             // This makes tw-lab the primary group of tw-user as well: being the user's own
             // primary group is not enough when somebody else shares it.
             write_databases(lab);
             return t.engine;
         },
         "it is writable by group tw-lab, which is also the primary group of user tw-mate"},
        {"tree under umask 002 in the user's group that lists another member", false,
         [&](const Tree& t) {
             apply_umask(t.engine, 002);
             // tw-user is listed too, but the reason names only tw-mate: the user's own membership
             // does not count against the group.
             write_databases(group, "tw-user,tw-mate");
             return t.engine;
         },
         "it is writable by group tw-user, which lists user tw-mate as a member"},
        // With an ACL the group bits are its mask, and look like the user's own group write.
        {"module file with an ACL entry for another user", false,
         [&](const Tree& t) {
             // setfacl widens the mask to cover the new entry, so the 0644 file now shows as 0664,
             // just like a file made under umask 002. Only reading the ACL tells them apart.
             setfacl({"-m", "u:54322:rw", t.engine + "/modules/core.sh"});
             return t.engine + "/modules/core.sh";
         },
         "it is writable by user tw-mate through its ACL"},
        {"modules/ with an ACL entry for another user", false,
         [&](const Tree& t) {
             setfacl({"-m", "u:54322:rwx", t.engine + "/modules"});
             return t.engine + "/modules";
         },
         "it is writable by user tw-mate through its ACL"},
        {"config file with an ACL entry for a shared group", false,
         [&](const Tree& t) {
             setfacl({"-m", "g:54330:rw", t.engine + "/config/tarnwick.conf"});
             return t.engine + "/config/tarnwick.conf";
         },
         "it is writable by group tw-lab through its ACL, which is also the primary group of user tw-mate"},
        // A tree made afresh in a shared directory takes its default ACL, as
        // a clone there would.
        {"engine directory under a parent with a default ACL", false,
         [&](const Tree& t) {
             // A default ACL is taken over only by what is created afterwards. The tree is
             // therefore set aside and its directory made anew; the entries renamed into it keep
             // their old permissions, which leaves the engine directory as the one at fault.
             setfacl({"-d", "-m", "u:54322:rwx", t.dir});
             fs::rename(t.engine, t.dir + "/old");
             fs::create_directory(t.engine);
             for (const auto& e : fs::directory_iterator(t.dir + "/old")) fs::rename(e.path(), t.engine / e.path().filename());
             give_to_user(t.engine);
             return t.engine;
         },
         "it is writable by user tw-mate through its ACL"},
        {"generated/ writable by every user", false,
         [&](const Tree& t) {
             fs::create_directory(t.generated);
             chmod(t.generated.c_str(), 0777);
             give_to_user(t.generated);
             return t.generated;
         },
         every},
        {"packaged generated/ with an ACL entry for another user", true,
         [&](const Tree& t) {
             fs::create_directories(t.generated);
             setfacl({"-m", "u:54322:rwx", t.generated});
             // Root has just created every directory down to generated/, so the whole home is
             // handed over again. The ACL entry survives the change of owner.
             give_to_user(t.home);
             return t.generated;
         },
         "it is writable by user tw-mate through its ACL"},
        // The window would write the launcher where the link points.
        {"launcher linked into a directory others may write", false,
         [&](const Tree& t) {
             fs::create_directory(t.generated);
             // The target is never created, so there is no file to judge and the decision falls on
             // its directory.
             fs::create_symlink(shared(t) + "/run-tarnwick.sh", t.generated + "/run-tarnwick.sh");
             give_to_user(t.generated);
             return t.dir + "/shared/run-tarnwick.sh";
         },
         "it does not exist, and its directory {dir}/shared is writable by every user"},
        // Judged by what the link resolves to, not by the link.
        {"config file linked to a file others may write", false,
         [&](const Tree& t) {
             const std::string target = t.dir + "/settings/tarnwick.conf";
             spit(target, "lock_timeout=1\n", 0666);
             // With the user as owner, the 0666 mode is the only fault left. The link below is
             // relative to proj/config, so ../../settings leads to settings/ in the case's
             // directory.
             give_away(target, user, group);
             fs::remove(t.engine + "/config/tarnwick.conf");
             fs::create_symlink("../../settings/tarnwick.conf", t.engine + "/config/tarnwick.conf");
             give_away(t.engine + "/config/tarnwick.conf", user, group);
             return target;
         },
         every},
        // modules/ and config/ are read beside the file the script resolves to.
        {"entry script linked into a directory others may write", false,
         [&](const Tree& t) {
             const std::string dir = shared(t);
             // The moved script keeps its owner and mode and would pass by itself. The path in the
             // message is therefore the directory it now lies in.
             fs::rename(t.engine + "/tarnwick.sh", dir + "/tarnwick.sh");
             fs::create_symlink(dir + "/tarnwick.sh", t.engine + "/tarnwick.sh");
             give_away(t.engine + "/tarnwick.sh", user, group);
             return dir;
         },
         every},
        // Anybody could create what the link points to.
        {"module link to a missing file in a directory others may write", false,
         [&](const Tree& t) {
             fs::create_symlink(shared(t) + "/extra.sh", t.engine + "/modules/extra.sh");
             give_away(t.engine + "/modules/extra.sh", user, group);
             return t.dir + "/shared/extra.sh";
         },
         "it does not exist, and its directory {dir}/shared is writable by every user"},
        {"ancestor writable by others without the sticky bit", false,
         [](const Tree& t) {
             // This directory is root's, but without the sticky bit anybody could rename the
             // engine directory in it and put another in its place.
             chmod(t.dir.c_str(), 0777);
             return t.dir;
         },
         every},
        // A build directory straight under /tmp: the sticky bit does not
        // protect what others may add to the engine directory.
        {"engine directory like /tmp, no script yet", false,
         [](const Tree& t) {
             fs::remove(t.engine + "/tarnwick.sh");
             chmod(t.engine.c_str(), 01777);
             return t.engine;
         },
         every},
        {"engine directory owned by another user", false,
         [&](const Tree& t) {
             give_away(t.engine, 65534, 65534);
             return t.engine;
         },
         "it is owned by " + nobody + ", not by you or root"},
        {"packaged copy under a home directory others may write", true,
         [](const Tree& t) {
             // The engine copy does not exist yet. The refusal names the home directory because it
             // is an ancestor of the place where that copy goes.
             chmod(t.home.c_str(), 0777);
             return t.home;
         },
         every},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have changed the groups, so the databases are reset before spoil,
        // which may change them again for this case.
        write_databases();
        const Tree t = make_tree("c" + std::to_string(++n), c.packaged);
        const std::string refused = c.spoil(t);
        std::string reason = c.reason;
        // 5 is the length of {dir}. The directory is known only now that the tree has a name.
        if (auto at = reason.find("{dir}"); at != std::string::npos) reason.replace(at, 5, t.dir);
        // No display: the refusal comes before Tk is ever started.
        std::vector<std::string> argv = as_user;
        // argv is copied from as_user after spoil, so that it carries the group id of a case that
        // called write_databases.
        argv.push_back(t.program);
        Outcome o = run(argv, {"HOME=" + t.home, "-DISPLAY"});
        EXPECT_EQ(o.status, 1);
        // Comparing the whole output requires exactly one path and one reason, even where several
        // files in the tree share the fault.
        EXPECT_EQ(o.out, "Refusing to run the engine at " + refused + ": " + reason + "\n");
        // exists follows links, so in the case with the linked launcher this also shows that
        // nothing was written into the shared directory.
        EXPECT_FALSE(fs::exists(t.generated + "/run-tarnwick.sh"));
    }
}

TEST_F(StartUpCheck, TreesOfTheUsersOwnStart) {
    // These starts have to succeed, and the launcher appears only once the program has a display
    // to open its window on.
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    struct Case {
        const char* what;
        bool packaged;
        mode_t mask;
        std::function<void(const Tree&)> arrange;
    };
    const Case cases[] = {
        {"source tree under umask 022", false, 022, [](const Tree&) {}},
        // Group write for the user's private group, as Debian's umask 002 gives.
        {"source tree under umask 002", false, 002, [](const Tree&) {}},
        // ACL entries that give others no write, and one for the user's own group.
        {"ACL entries without write for others", false, 002,
         [&](const Tree& t) {
             // tw-mate and tw-lab get read only. Group tw-user keeps its write permission, which
             // is allowed because nobody else belongs to it.
             setfacl({"-m", "u:54322:r,g:54330:r", t.engine + "/modules/core.sh"});
             setfacl({"-m", "u:54322:rx,g:54321:rwx", t.engine + "/modules"});
         }},
        // Like a clone under /tmp, with a module linked to a file of the
        // user's in that directory: nobody else can rename or remove it.
        {"under a sticky directory every user may write", false, 022,
         [](const Tree& t) {
             chmod(t.dir.c_str(), 01777);
             // The rename keeps tw-user as the file's owner. The link is made by root, so it has
             // to be given to the user separately.
             fs::rename(t.engine + "/modules/core.sh", t.dir + "/core.sh");
             fs::create_symlink("../../core.sh", t.engine + "/modules/core.sh");
             ASSERT_EQ(lchown((t.engine + "/modules/core.sh").c_str(), user, group), 0);
         }},
        {"packaged copy under umask 022", true, 022, [](const Tree&) {}},
        {"packaged copy under umask 002", true, 002, [](const Tree&) {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Tree t = make_tree("s" + std::to_string(++n), c.packaged, c.mask);
        c.arrange(t);
        std::vector<std::string> argv = as_user;
        argv.push_back(t.program);
        // The child inherits this umask through fork and exec, so the directories and copies that
        // the program makes follow the case's mask. It is put back right after the run so that the
        // next tree is not affected.
        const mode_t old_mask = umask(c.mask);
        const bool started =
            run_until(argv, {"HOME=" + t.home, "DISPLAY=" + display.name()}, t.generated + "/run-tarnwick.sh");
        umask(old_mask);
        EXPECT_TRUE(started);
        if (c.packaged) {
            // The copy the check passed is the user's own.
            struct stat st {};
            // In packaged mode the files under t.engine come from the program's own run, so their
            // owner shows under which user the deployment ran.
            ASSERT_EQ(stat((t.engine + "/modules/common.sh").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, user);
        }
    }
}
