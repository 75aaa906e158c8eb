// "Save Playbook" on the Environment Builder, through the recorded save dialog,
// checked with Ansible itself.
#include "builder/playbook.hpp"
#include "playbook_reader.hpp"
#include "window_fixture.hpp"

using namespace tarnwick;
using namespace testing_support;

// Tests press the real button and then read two records: the dialogs in ::test::saves and the
// message boxes from messages(). A test calls answer() before it presses, because the dialog's
// reply is taken from a variable and no user is there to type it.
class SavePlaybook : public Gui {
protected:
    void SetUp() override {
        Gui::SetUp();
        // Set anew for each test, since HostilePathsStayData points it at a tree of its own.
        ANSIBLE_DIR = std::string(PROJECT_ROOT) + "/ansible";
    }
    std::string actions() { return gui->builder_page().frame() + ".actions"; }
    std::string button() { return actions() + ".playbook"; }
    // The path goes in as the value of a variable, not as part of a script. An empty path stands
    // for a cancelled dialog.
    void answer(const std::string& path) { gui->ui.set_var("::test::save_answer", tk::Obj::text(path)); }
    // The whole option list is compared as one string, so the order of the options counts too. The
    // title is in braces because it holds spaces, which would otherwise split it into several Tcl
    // words.
    static std::string dialog() {
        return "-title {Save Tarnwick playbook} -initialfile tarnwick-playbook.yml -defaultextension .yml -parent .";
    }
};

TEST_F(SavePlaybook, FifthButtonAfterScanEnvironment) {
    open();
    // Tk lists packed widgets in packing order, so this one comparison fixes both the number of
    // buttons and their places.
    EXPECT_EQ(call({"pack", "slaves", actions()}), actions() + ".generate " + actions() + ".save " + actions() +
                                                       ".run " + actions() + ".scan " + button());
    EXPECT_EQ(call({"winfo", "class", button()}), "TButton");
    EXPECT_EQ(text_of(button()), "Save Playbook");
    EXPECT_EQ(call({"dict", "get", call({"pack", "info", button()}), "-side"}), "left");
    EXPECT_EQ(call({"dict", "get", call({"pack", "info", button()}), "-padx"}), "6");
}

// From a project tree whose path is hostile YAML and a hostile Jinja template,
// into a file whose name is hostile too: Ansible accepts the playbook, runs
// none of the template, and reads every path as it is.
TEST_F(SavePlaybook, HostilePathsStayData) {
    // This file exists only if Ansible evaluates the expression in the project's path, whose
    // lookup would run touch on it.
    const std::string marker = tmp / "template-ran";
    // The marker's own slashes are inside this name, so the project is a chain of nested
    // directories and needs create_directories.
    const fs::path project = tmp / ("we're: \"#{{ lookup('pipe', 'touch " + marker + "') }}\"\n- x");
    fs::create_directories(project);
    // The ansible directory alone is copied, with neither tarnwick.sh nor Tarnwick_Engine beside
    // it. The engine is still expected to be the project directory.
    fs::copy(std::string(PROJECT_ROOT) + "/ansible", project / "ansible", fs::copy_options::recursive);
    ANSIBLE_DIR = project / "ansible";
    open();
    // If the name were treated as a template, 7 * 7 would come out as 49; the file and the message
    // must both keep the braces.
    const std::string target = tmp / "it's: {{ 7 * 7 }} #\n- .yml";
    answer(target);
    call({button(), "invoke"});
    EXPECT_EQ(list("::test::saves"), (std::vector<std::string>{dialog()}));
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Playbook saved to:\n" + target)}));

    // The comma after localhost makes it a host list and not the name of an inventory file. A
    // syntax check loads the play and its role without running the tasks.
    const Outcome check = run({"ansible-playbook", "-i", "localhost,", "--syntax-check", target});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_FALSE(fs::exists(marker)) << "Ansible ran a template from the path";
    const AnsiblePlay play = read_play(target);
    EXPECT_EQ(play.role, (AnsibleValue{project / "ansible/roles/tarnwick", true}));
    EXPECT_EQ(play.engine, (AnsibleValue{project.string(), true}));
    // No box was touched, so these four modules and the dry run are what the page starts with.
    EXPECT_EQ(play.modules, (std::vector<AnsibleValue>{
                                {"core", true}, {"development", true}, {"python", true}, {"node", true}}));
    EXPECT_TRUE(play.dry_run);
}

TEST_F(SavePlaybook, DryRunFollowsTheBox) {
    open();
    // Invoking a box toggles it. Dry run starts ticked, so one press clears it, while media starts
    // clear and is added after the four default modules.
    call({gui->builder_page().frame() + ".profile.dry_run", "invoke"});
    call({gui->builder_page().frame() + ".modules.media", "invoke"});
    const std::string target = tmp / "real.yml";
    answer(target);
    call({button(), "invoke"});
    const AnsiblePlay play = read_play(target);
    EXPECT_FALSE(play.dry_run);
    EXPECT_EQ(play.modules, (std::vector<AnsibleValue>{
                                {"core", true}, {"development", true}, {"python", true}, {"node", true}, {"media", true}}));
    EXPECT_EQ(play.engine, (AnsibleValue{PROJECT_ROOT, true}));
}

TEST_F(SavePlaybook, CancelEmptySelectionAndWriteErrors) {
    open();
    // Cancelled: nothing written, nothing shown.
    answer("");
    call({button(), "invoke"});
    // The dialog did open once, so the silence that follows comes from the empty answer and not
    // from a button that did nothing.
    EXPECT_EQ(list("::test::saves"), (std::vector<std::string>{dialog()}));
    EXPECT_TRUE(messages().empty());

    // A directory that does not exist: the system's reason, no confirmation.
    const std::string target = tmp / "gone/tarnwick-playbook.yml";
    answer(target);
    call({button(), "invoke"});
    EXPECT_EQ(messages(), (std::vector<std::string>{box("error", "Cannot write " + target + ": No such file or directory")}));

    // No module ticked: the launcher actions' warning, and no dialog.
    forget_messages();
    // The two presses above left two dialogs in the record; it is emptied so that the last check
    // sees this press alone.
    eval("set ::test::saves {}");
    // These are the modules ticked at the start, so one press on each leaves none.
    for (const char* key : {"core", "development", "python", "node"})
        call({gui->builder_page().frame() + ".modules." + std::string(key), "invoke"});
    call({button(), "invoke"});
    EXPECT_EQ(messages(), (std::vector<std::string>{box("warning", "Select at least one module.")}));
    // An empty record shows that the selection is checked before any file name is asked for.
    EXPECT_TRUE(list("::test::saves").empty());
}
