#include "window_fixture.hpp"

#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "builder/terminal.hpp"
#include "stand_ins.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <sstream>

// POSIX leaves this declaration to the program. It is passed to posix_spawn below, so the launcher
// inherits the test's environment.
extern char** environ;

using namespace tarnwick;
using namespace testing_support;

namespace {

std::vector<std::string> split_words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

// The widget paths are worked out from the page's frame on each call, so the helpers need a
// window: call open() first.
class BuilderFlow : public Gui {
protected:
    std::string combo() { return gui->builder_page().frame() + ".profile.combo"; }
    std::string check(const std::string& key) { return gui->builder_page().frame() + ".modules." + key; }

    // One user action: "pick:<profile>", "toggle:<key>", "dry", "autosave",
    // "generate", "type:<text>".
    void act(const std::string& step) {
        // Just the first colon splits, so an argument may hold more of them. "toggle:media" gives
        // "toggle" and "media"; "dry" has no colon and gives an empty argument.
        const auto colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "pick") {
            call({combo(), "set", arg});
            // Setting the value from a script does not raise the event that a user's choice does,
            // so it is sent by hand.
            call({"event", "generate", combo(), "<<ComboboxSelected>>"});
        } else if (verb == "toggle") {
            // invoke flips the check and runs its command, as a click would; the same step twice
            // restores the tick.
            call({check(arg), "invoke"});
        } else if (verb == "dry") {
            call({gui->builder_page().frame() + ".profile.dry_run", "invoke"});
        } else if (verb == "autosave") {
            call({gui->builder_page().frame() + ".profile.auto_save", "invoke"});
        } else if (verb == "generate") {
            call({gui->builder_page().frame() + ".actions.generate", "invoke"});
        } else if (verb == "type") {
            call({gui->builder_page().command_box(), "insert", "end", arg});
        } else {
            // FAIL() returns from the function it stands in, which is why act() must return void.
            FAIL() << "unknown step " << step;
        }
    }

    // Walks the catalogue, so the result is in catalogue order whatever the order of the clicks.
    std::vector<std::string> ticked() {
        std::vector<std::string> keys;
        for (const auto& m : MODULES)
            if (call({check(std::string(m.key)), "instate", "selected"}) == "1") keys.emplace_back(m.key);
        return keys;
    }

    // With no modules this would end in a bare "--modules ", so a caller that expects an empty
    // command must handle that case itself.
    std::string command(const std::string& modules, bool dry = true) {
        return "sudo " + TARNWICK_SCRIPT + (dry ? " --dry-run" : "") + " --modules " + modules;
    }
};

// Each case starts from a new window and is checked once, after its last step.
TEST_F(BuilderFlow, SelectionFlows) {
    // "node" must stay last: the case that empties the selection expects the launcher of the last
    // selection that was not empty.
    const std::string untick_all =
        "toggle:core toggle:development toggle:python toggle:node";  // from the initial profile
    struct Case {
        const char* what;
        std::string steps;              // space-separated; profile names use '_' for ' '
        std::string modules;            // the ticked keys, comma-joined, in catalogue order
        std::string profile;
        // "@" stands for the command built from modules and dry; other text is compared as it is.
        std::string box;                // expected command box
        std::string launcher_modules;   // modules of the launcher's command; "" = no launcher written
        bool dry = true;
    };
    // Where modules and launcher_modules differ, the launcher is meant to lag behind the page.
    // With "autosave toggle:media autosave" the box names media, but switching auto-save back on
    // writes nothing by itself, so the file still holds the first four modules.
    const Case cases[] = {
        {"web development", "pick:Web_Development", "core,development,python,node,web_stack,php_stack,databases",
         "Web Development", "@", "core,development,python,node,web_stack,php_stack,databases"},
        {"full workstation", "pick:Full_Workstation",
         "core,development,python,node,networking,web_stack,php_stack,databases,privacy,media,desktop",
         "Full Workstation", "@",
         "core,development,python,node,networking,web_stack,php_stack,databases,privacy,media,desktop"},
        {"ticking order does not matter", untick_all + " toggle:desktop toggle:core", "core,desktop", "Custom", "@",
         "core,desktop"},
        {"custom keeps the flags", "pick:Media pick:Custom", "core,media,desktop", "Custom", "@",
         "core,media,desktop"},
        {"minimal after web development", "pick:Web_Development pick:Minimal", "core", "Minimal", "@", "core"},
        // The last write was for "node" alone, before the last box was unticked.
        {"emptied selection keeps the launcher", untick_all, "", "Custom", "", "node"},
        {"dry run off", "dry", "core,development,python,node", "Development", "@", "core,development,python,node",
         false},
        {"auto-save off: box only", "autosave toggle:media", "core,development,python,node,media", "Custom", "@",
         "core,development,python,node"},
        {"auto-save on again writes at the next refresh", "autosave toggle:media autosave",
         "core,development,python,node,media", "Custom", "@", "core,development,python,node"},
        {"generate writes", "autosave toggle:media autosave generate", "core,development,python,node,media",
         "Custom", "@", "core,development,python,node,media"},
        {"typed text is replaced at the next refresh", "type:;rm_-rf_~ generate", "core,development,python,node",
         "Development", "@", "core,development,python,node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        for (std::string step : split_words(c.steps)) {
            // Done after the split, so "pick:Web_Development" stays one step and becomes "pick:Web
            // Development". It also means that a key with an underscore, such as web_stack, cannot
            // be toggled from a step.
            for (auto& ch : step)
                if (ch == '_') ch = ' ';
            act(step);
        }
        std::string ticked_keys;
        // The comma goes before every key but the first, to match the form of the modules column.
        for (const auto& k : ticked()) ticked_keys += (ticked_keys.empty() ? "" : ",") + k;
        EXPECT_EQ(ticked_keys, c.modules);
        EXPECT_EQ(call({combo(), "get"}), c.profile);
        const std::string expected_box = c.box == "@" ? command(c.modules, c.dry) : c.box;
        EXPECT_EQ(command_box(), expected_box);
        // An empty selection must give an empty command, not one with an empty module list.
        EXPECT_EQ(gui->_build_command(), c.modules.empty() ? "" : command(c.modules, c.dry));
        EXPECT_EQ(slurp(launcher()), launcher_text(command(c.launcher_modules, c.dry)));
        EXPECT_EQ(mode_of(launcher()), 0755u);
        EXPECT_TRUE(messages().empty());
        // The window goes before the interpreter it was built in. gtest runs SetUp() once per
        // test, so it is called by hand to give the next case a fresh start.
        gui.reset();
        Tcl_DeleteInterp(interp);
        SetUp();
    }
}

// Development is the profile a new window starts with, so the pick changes no tick and must write
// all the same.
TEST_F(BuilderFlow, PickingTheShownProfileRewritesTheLauncher) {
    open();
    fs::remove(launcher());
    act("pick:Development");
    EXPECT_EQ(slurp(launcher()), launcher_text(command("core,development,python,node")));
}

// Goes through three answers of the save dialog: cancelled, another file, and the internal
// launcher itself.
TEST_F(BuilderFlow, SaveLauncher) {
    open();
    const std::string internal = launcher_text(command("core,development,python,node"));
    const std::string save = gui->builder_page().frame() + ".actions.save";

    // Cancelled: the internal launcher is rewritten all the same, nothing shown.
    fs::remove(launcher());
    // An empty answer is what Tk's save dialog returns when the user cancels.
    eval("set ::test::save_answer {}");
    call({save, "invoke"});
    EXPECT_EQ(slurp(launcher()), internal);
    EXPECT_EQ(list("::test::saves"),
              (std::vector<std::string>{
                  "-title {Save Tarnwick launcher} -initialfile run-tarnwick.sh -defaultextension .sh -parent ."}));
    EXPECT_TRUE(messages().empty());

    // A chosen path gets a byte-identical copy with mode 0755.
    const std::string target = tmp / "my launcher.sh";
    // The target exists with other text and a narrower mode, so the checks show that both are
    // replaced.
    spit(target, "old", 0600);
    gui->ui.set_var("::test::save_answer", tk::Obj::text(target));
    call({save, "invoke"});
    EXPECT_EQ(slurp(target), internal);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Launcher saved to:\n" + target)}));

    // The internal launcher itself as the target keeps its whole text.
    forget_messages();
    // Source and target are now one file. A copy that emptied its target before reading the source
    // would leave nothing here.
    gui->ui.set_var("::test::save_answer", tk::Obj::text(launcher()));
    call({save, "invoke"});
    EXPECT_EQ(slurp(launcher()), internal);
    EXPECT_EQ(mode_of(launcher()), 0755u);
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Launcher saved to:\n" + launcher())}));
}

// The internal launcher can be written but the chosen target cannot, so the error must name the
// target.
TEST_F(BuilderFlow, SaveIntoDirectoryThatIsNotWritable) {
    chmod(tmp.path().c_str(), 0755);
    // Saving rewrites the internal launcher first. Its directory and, once it exists, the file are
    // handed over too, or the save would already fail there.
    AsNobody::give(GENERATED_DIR);
    open();
    AsNobody::give(launcher());
    fs::create_directories(tmp.path() / "locked");
    // Mode 0555 lets the directory be read and entered, but no file can be created in it.
    chmod((tmp / "locked").c_str(), 0555);
    const std::string target = tmp / "locked/run-tarnwick.sh";
    gui->ui.set_var("::test::save_answer", tk::Obj::text(target));
    {
        // Limited to this block, so that the checks and the later click run as the test's usual
        // user.
        AsNobody nobody;
        call({gui->builder_page().frame() + ".actions.save", "invoke"});
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(messages(), (std::vector<std::string>{box("error", "Cannot write " + target + ": Permission denied")}));
    // The window stays usable.
    call({gui->builder_page().frame() + ".actions.generate", "invoke"});
    EXPECT_EQ(command_box(), command("core,development,python,node"));
}

// All three buttons write the launcher before anything else. When that fails, one error is shown
// and neither the dialog nor a terminal may follow.
TEST_F(BuilderFlow, FailedWritesStopTheActions) {
    open();
    fs::remove_all(GENERATED_DIR);  // the launcher directory is gone
    const std::string failure = box("error", "Cannot write " + launcher() + ": No such file or directory");
    for (const char* button : {"save", "run", "generate"}) {
        SCOPED_TRACE(button);
        forget_messages();
        // An xterm is on offer, so a missing record means that the action stopped, not that no
        // terminal was found.
        TerminalPath terminals({"xterm"});
        call({gui->builder_page().frame() + ".actions." + button, "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{failure}));
        EXPECT_TRUE(list("::test::saves").empty());
        EXPECT_FALSE(fs::exists(terminals.record()));
    }
}

TEST_F(BuilderFlow, EmptySelectionWarns) {
    open();
    for (const char* key : {"core", "development", "python", "node"}) act(std::string("toggle:") + key);
    // Unticking auto-saved the launcher on the way, so it is removed here for the check below to
    // show that neither button writes one.
    fs::remove(launcher());
    TerminalPath terminals({"xterm"});
    for (const char* button : {"save", "run"}) {
        forget_messages();
        call({gui->builder_page().frame() + ".actions." + button, "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{box("warning", "Select at least one module.")}));
    }
    EXPECT_FALSE(fs::exists(launcher()));
    EXPECT_TRUE(list("::test::saves").empty());
    EXPECT_FALSE(fs::exists(terminals.record()));
}

TEST_F(BuilderFlow, RunInTerminal) {
    open();
    act("autosave");
    // The launcher on disk still lacks media at this point; the run must write the current
    // selection itself before it starts the terminal.
    act("toggle:media");  // not auto-saved
    {
        TerminalPath terminals({"mate-terminal", "xterm"});
        // Both terminals are present and mate-terminal is expected to win. In the recorded
        // arguments, the word after bash's -c script becomes $0 and the next one $1, so "tarnwick"
        // is the name and the launcher's path is the script's argument.
        call({gui->builder_page().frame() + ".actions.run", "invoke"});
        // The X connection and every other descriptor of the console stay behind.
        EXPECT_EQ(terminals.wait_record(), "program mate-terminal\narg --\narg bash\narg -c\narg " +
                                               std::string(HOLD_SCRIPT) + "\narg tarnwick\narg " + launcher() +
                                               "\nfds 0 1 2\n");
        EXPECT_EQ(slurp(launcher()), launcher_text(command("core,development,python,node,media")));
        EXPECT_TRUE(messages().empty());
    }
    {
        TerminalPath none({});
        // Removed so that the mode check proves the launcher is written even when no terminal can
        // open it, since the message tells the user to run it by hand.
        fs::remove(launcher());
        call({gui->builder_page().frame() + ".actions.run", "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{box(
                                  "info", "No supported terminal launcher was found. Run manually:\n" + launcher())}));
        EXPECT_EQ(mode_of(launcher()), 0755u);
    }
}

// Bash reads a script piece by piece while it runs it. If a save rewrote the file in place, a
// running shell would go on at its old offset in the new text; a descriptor opened earlier must
// therefore still give the old text.
TEST_F(BuilderFlow, ReaderOfTheLauncherKeepsItsCommandAcrossAnAutoSave) {
    open();
    int fd = ::open(launcher().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Up to the end of the third line, where bash stands before the command.
    std::string head;
    // Read one byte at a time so that the file offset stops right after the third newline; a
    // larger read would run on into the command.
    char c;
    while (std::count(head.begin(), head.end(), '\n') < 3 && read(fd, &c, 1) == 1) head += c;
    EXPECT_EQ(head, "#!/usr/bin/env bash\nset -Eeuo pipefail\n\n");
    act("toggle:media");
    EXPECT_EQ(slurp(launcher()), launcher_text(command("core,development,python,node,media")));
    std::string rest;
    char buf[4096];
    // Goes on from that offset to the end of the file, so rest must be the old exec line with
    // nothing of the new selection.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) rest.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(rest, "exec " + command("core,development,python,node") + "\n");
}

// The same promise as in the test before, now with a real shell that is in the middle of its
// command when the launcher is replaced.
TEST_F(BuilderFlow, ShellRunningTheLauncherRunsOnlyItsCommand) {
    use_engine("provision.sh");
    open();
    StandInBin bin(false);
    bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");  // waits for the release file
    const std::string release = tmp / "release", runs = tmp / "runs", output = tmp / "output";
    ScopedEnv release_env("TARNWICK_TEST_RELEASE", release);
    ScopedEnv mark("TARNWICK_TEST_MARK", runs);

    // The launcher executed as a terminal executes it, output to a file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the file first and then copied to 2. The actions run in this
    // order, so errors land in the same file and would show up in the comparison.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // argv needs a writable char pointer, which c_str() does not give; the string must live until
    // the spawn call returns.
    std::string program = launcher();
    char* argv[] = {program.data(), nullptr};
    pid_t shell = 0;
    ASSERT_EQ(posix_spawn(&shell, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    ASSERT_TRUE(poll_until([&] { return fs::exists(release + ".waiting"); }, 20000));
    act("toggle:media");  // auto-saved while bash waits in the command
    EXPECT_EQ(slurp(launcher()), launcher_text(command("core,development,python,node,media")));
    spit(release, "");
    int status = -1;
    // WNOHANG with polling makes a shell that hangs fail the test after a limit instead of
    // blocking it for good.
    ASSERT_TRUE(poll_until([&] { return waitpid(shell, &status, WNOHANG) == shell; }, 30000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The old modules, without media: the shell kept the text it started with.
    EXPECT_EQ(slurp(output), "engine --dry-run --modules core,development,python,node\n"
                             "Totals: 1 would be installed, 0 failed\n");
    // A single line, so the engine ran once and no leftover of the new launcher was run after it.
    EXPECT_EQ(slurp(runs), "--dry-run --modules core,development,python,node\n");
}

// Follows one xterm from the Run button to its end: it starts, shows the engine's output, stays
// open, closes on Enter and leaves no process behind.
TEST_F(BuilderFlow, RunInTerminalKeepsARealXtermOpenUntilEnter) {
    use_engine("provision.sh");
    open();
    // A separate display, so that the focus and the key presses sent below reach this xterm and no
    // other window.
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    const std::vector<std::string> on_display = {"DISPLAY=" + display.name(), "PATH=/usr/bin:/bin"};
    auto xdotool = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, on_display, false);
    };
    // An extra key makes xterm write its screen to a file, so the test reads
    // what the window shows; the key is no input to the program in it.
    spit(tmp / "resources", "XTerm*printFileImmediate: " + (tmp / "screen") +
                                "\nXTerm*printAttributes: 0\nXTerm*printModeImmediate: 0\n"
                                "XTerm*VT100.translations: #override <Key>F12: print-immediate()\n");
    ScopedEnv mark("TARNWICK_TEST_MARK", tmp / "runs");
    // A status other than 0, so that the closing line has to show the engine's own result; the 3
    // is looked for on the screen below.
    ScopedEnv status("TARNWICK_TEST_STATUS", "3");
    // xterm is the one terminal there is; the engine runs through a sudo that
    // does not ask. The directory stays while xterm looks programs up in it.
    StandInBin bin(true);
    bin.copy("sudo", std::string(FIXTURES_DIR) + "/sudo.sh");
    bin.link("xterm", "/usr/bin/xterm");
    bin.link("bash", "/bin/bash");
    {
        // XENVIRONMENT names a file of X resources that xterm reads as it starts. Both variables
        // are needed just while it is launched; the console's own display connection is already
        // open.
        ScopedEnv resources("XENVIRONMENT", tmp / "resources");
        ScopedEnv x("DISPLAY", display.name());
        call({gui->builder_page().frame() + ".actions.run", "invoke"});
    }
    EXPECT_TRUE(messages().empty());
    ASSERT_TRUE(poll_until([&] { return !slurp(tmp / "runs").empty(); }, 20000)) << "the engine did not run";

    pid_t xterm = 0;
    std::vector<pid_t> inside;  // the processes that xterm started
    // The terminal is a direct child of this process, so parent and program name together tell it
    // from any other xterm on the machine.
    ASSERT_TRUE(poll_until([&] {
        for (const auto& p : process_table())
            if (p.ppid == getpid() && p.comm == "xterm") xterm = p.pid;
        return xterm != 0;
    }));
    // Collected while xterm is alive: once it ends, its children get another parent and could no
    // longer be found through it.
    for (const auto& p : process_table())
        if (p.ppid == xterm) inside.push_back(p.pid);
    EXPECT_FALSE(inside.empty());
    // Its window, once it can take the keyboard focus.
    ASSERT_TRUE(poll_until([&] {
        // The search can print several windows, one to a line, and the first is used. The whole
        // step is repeated because a window that is not mapped yet cannot take the focus.
        const std::string found = xdotool({"search", "--pid", std::to_string(xterm)}).out;
        return !found.empty() && xdotool({"windowfocus", "--sync", found.substr(0, found.find('\n'))}).status == 0;
    }));

    // The engine has finished; the window still shows its output and the closing line.
    const std::string closing = "\nFinished with exit status 3. Press Enter to close.\n";
    std::string screen;
    // The key is pressed again in every outer round, because a dump taken before the engine had
    // finished never gains the closing line. The inner wait gives each dump time to reach the
    // disk.
    EXPECT_TRUE(poll_until(
        [&] {
            xdotool({"key", "F12"});
            return poll_until(
                [&] {
                    // xterm adds a timestamp to the configured name, so the file is found by its
                    // prefix.
                    for (const auto& e : fs::directory_iterator(tmp.path()))
                        if (e.path().filename().string().rfind("screen", 0) == 0) screen = slurp(e.path());
                    return screen.find(closing) != std::string::npos;
                },
                1000);
        },
        20000))
        << screen;
    EXPECT_NE(screen.find("engine --dry-run --modules core,development,python,node\n"
                          "Totals: 1 would be installed, 0 failed\n"),
              std::string::npos)
        << screen;
    // The engine is done and xterm is still there, so it is waiting for the key.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(xterm)));

    // Return closes it; it is reaped, and nothing it started is left as a zombie.
    EXPECT_EQ(xdotool({"key", "Return"}).status, 0);
    // A process that has ended but was not waited for keeps its /proc entry, so the entry's
    // disappearance proves that xterm was reaped.
    EXPECT_TRUE(poll_until([&] { return !fs::exists("/proc/" + std::to_string(xterm)); }));
    // Looks for zombies among this process's own children and among those noted earlier, which
    // have changed parent by now.
    EXPECT_TRUE(poll_until([&] {
        for (const auto& p : process_table()) {
            if (p.state != 'Z') continue;
            if (p.ppid == getpid() || std::find(inside.begin(), inside.end(), p.pid) != inside.end()) return false;
        }
        return true;
    }));
}
