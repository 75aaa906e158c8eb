#include "window_fixture.hpp"

#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"

#include <sstream>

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

class BuilderFlow : public Gui {
protected:
    std::string combo() { return gui->builder_tab + ".profile.combo"; }
    std::string check(const std::string& key) { return gui->builder_tab + ".modules." + key; }

    // One user action: "pick:<profile>", "toggle:<key>", "dry", "autosave",
    // "generate", "type:<text>".
    void act(const std::string& step) {
        const auto colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "pick") {
            call({combo(), "set", arg});
            call({"event", "generate", combo(), "<<ComboboxSelected>>"});
        } else if (verb == "toggle") {
            call({check(arg), "invoke"});
        } else if (verb == "dry") {
            call({gui->builder_tab + ".profile.dry_run", "invoke"});
        } else if (verb == "autosave") {
            call({gui->builder_tab + ".profile.auto_save", "invoke"});
        } else if (verb == "generate") {
            call({gui->builder_tab + ".actions.generate", "invoke"});
        } else if (verb == "type") {
            call({gui->command_text, "insert", "end", arg});
        } else {
            FAIL() << "unknown step " << step;
        }
    }

    std::vector<std::string> ticked() {
        std::vector<std::string> keys;
        for (const auto& m : MODULES)
            if (call({check(std::string(m.key)), "instate", "selected"}) == "1") keys.emplace_back(m.key);
        return keys;
    }

    std::string command(const std::string& modules, bool dry = true) {
        return "sudo " + TARNWICK_SCRIPT + (dry ? " --dry-run" : "") + " --modules " + modules;
    }
};

TEST_F(BuilderFlow, SelectionFlows) {
    const std::string untick_all =
        "toggle:core toggle:development toggle:python toggle:node";  // from the initial profile
    struct Case {
        const char* what;
        std::string steps;              // space-separated; profile names use '_' for ' '
        std::string modules;            // the ticked keys, comma-joined, in catalogue order
        std::string profile;
        std::string box;                // expected command box
        std::string launcher_modules;   // modules of the launcher's command; "" = no launcher written
        bool dry = true;
    };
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
            for (auto& ch : step)
                if (ch == '_') ch = ' ';
            act(step);
        }
        std::string ticked_keys;
        for (const auto& k : ticked()) ticked_keys += (ticked_keys.empty() ? "" : ",") + k;
        EXPECT_EQ(ticked_keys, c.modules);
        EXPECT_EQ(call({combo(), "get"}), c.profile);
        const std::string expected_box = c.box == "@" ? command(c.modules, c.dry) : c.box;
        EXPECT_EQ(command_box(), expected_box);
        EXPECT_EQ(gui->_build_command(), c.modules.empty() ? "" : command(c.modules, c.dry));
        EXPECT_EQ(slurp(launcher()), launcher_text(command(c.launcher_modules, c.dry)));
        EXPECT_EQ(mode_of(launcher()), 0755u);
        EXPECT_TRUE(messages().empty());
        gui.reset();
        Tcl_DeleteInterp(interp);
        SetUp();
    }
}

TEST_F(BuilderFlow, PickingTheShownProfileRewritesTheLauncher) {
    open();
    fs::remove(launcher());
    act("pick:Development");
    EXPECT_EQ(slurp(launcher()), launcher_text(command("core,development,python,node")));
}

TEST_F(BuilderFlow, SaveLauncher) {
    open();
    const std::string internal = launcher_text(command("core,development,python,node"));
    const std::string save = gui->builder_tab + ".actions.save";

    // Cancelled: the internal launcher is rewritten all the same, nothing shown.
    fs::remove(launcher());
    eval("set ::test::save_answer {}");
    call({save, "invoke"});
    EXPECT_EQ(slurp(launcher()), internal);
    EXPECT_EQ(list("::test::saves"),
              (std::vector<std::string>{
                  "-title {Save Tarnwick launcher} -initialfile run-tarnwick.sh -defaultextension .sh -parent ."}));
    EXPECT_TRUE(messages().empty());

    // A chosen path gets a byte-identical copy with mode 0755.
    const std::string target = tmp / "my launcher.sh";
    spit(target, "old", 0600);
    gui->ui.set_var("::test::save_answer", tk::Obj::text(target));
    call({save, "invoke"});
    EXPECT_EQ(slurp(target), internal);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Launcher saved to:\n" + target)}));

    // The internal launcher itself as the target keeps its whole text.
    forget_messages();
    gui->ui.set_var("::test::save_answer", tk::Obj::text(launcher()));
    call({save, "invoke"});
    EXPECT_EQ(slurp(launcher()), internal);
    EXPECT_EQ(mode_of(launcher()), 0755u);
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Launcher saved to:\n" + launcher())}));
}

TEST_F(BuilderFlow, SaveIntoDirectoryThatIsNotWritable) {
    chmod(tmp.path().c_str(), 0755);
    AsNobody::give(GENERATED_DIR);
    open();
    AsNobody::give(launcher());
    fs::create_directories(tmp.path() / "locked");
    chmod((tmp / "locked").c_str(), 0555);
    const std::string target = tmp / "locked/run-tarnwick.sh";
    gui->ui.set_var("::test::save_answer", tk::Obj::text(target));
    {
        AsNobody nobody;
        call({gui->builder_tab + ".actions.save", "invoke"});
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(messages(), (std::vector<std::string>{box("error", "Cannot write " + target + ": Permission denied")}));
    // The window stays usable.
    call({gui->builder_tab + ".actions.generate", "invoke"});
    EXPECT_EQ(command_box(), command("core,development,python,node"));
}

TEST_F(BuilderFlow, FailedWritesStopTheActions) {
    open();
    fs::remove_all(GENERATED_DIR);  // the launcher directory is gone
    const std::string failure = box("error", "Cannot write " + launcher() + ": No such file or directory");
    for (const char* button : {"save", "run", "generate"}) {
        SCOPED_TRACE(button);
        forget_messages();
        TerminalPath terminals({"xterm"});
        call({gui->builder_tab + ".actions." + button, "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{failure}));
        EXPECT_TRUE(list("::test::saves").empty());
        EXPECT_FALSE(fs::exists(terminals.record()));
    }
}

TEST_F(BuilderFlow, EmptySelectionWarns) {
    open();
    for (const char* key : {"core", "development", "python", "node"}) act(std::string("toggle:") + key);
    fs::remove(launcher());
    TerminalPath terminals({"xterm"});
    for (const char* button : {"save", "run"}) {
        forget_messages();
        call({gui->builder_tab + ".actions." + button, "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{box("warning", "Select at least one module.")}));
    }
    EXPECT_FALSE(fs::exists(launcher()));
    EXPECT_TRUE(list("::test::saves").empty());
    EXPECT_FALSE(fs::exists(terminals.record()));
}

TEST_F(BuilderFlow, RunInTerminal) {
    open();
    act("autosave");
    act("toggle:media");  // not auto-saved
    {
        TerminalPath terminals({"mate-terminal", "xterm"});
        call({gui->builder_tab + ".actions.run", "invoke"});
        // The X connection and every other descriptor of the console stay behind.
        EXPECT_EQ(terminals.wait_record(), "program mate-terminal\narg --\narg " + launcher() + "\nfds 0 1 2\n");
        EXPECT_EQ(slurp(launcher()), launcher_text(command("core,development,python,node,media")));
        EXPECT_TRUE(messages().empty());
    }
    {
        TerminalPath none({});
        fs::remove(launcher());
        call({gui->builder_tab + ".actions.run", "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{box(
                                  "info", "No supported terminal launcher was found. Run manually:\n" + launcher())}));
        EXPECT_EQ(mode_of(launcher()), 0755u);
    }
}
