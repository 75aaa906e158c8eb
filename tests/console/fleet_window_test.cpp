// The Fleet page in the window, against real ansible-playbook and
// ansible-inventory runs of the shipped status playbook. The hosts are local
// connections whose engine is a stand-in that prints the report of the host
// it runs for (the path of the bundle Ansible carried, in that host's own
// remote_tmp, names it), plus a host whose SSH port refuses connections.
#include "builder/launcher.hpp"
#include "fleet/fleet_page.hpp"
#include "stand_ins.hpp"
#include "window_fixture.hpp"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

const char* STAND_IN_ENGINE = R"(#!/bin/sh
# The report of the host whose bundle runs this one.
bundle=$(tr '\0' '\n' </proc/$PPID/cmdline | grep -m 1 run_engine.sh)
host=${bundle#*/hosts/}
host=${host%%/*}
here=${0%/*}
if [ "${1-}" = --refresh-lists ]; then echo "Package lists refreshed."; exit 0; fi
if [ -f "$here/config/$host.fail" ]; then cat "$here/config/$host.fail" >&2; exit 3; fi
exec cat "$here/config/$host.tsv"
)";

// The directories of an engine tree, which the role's bundle packs whole.
void make_engine_tree(const fs::path& engine) {
    for (const char* sub : {"lib", "modules", "config"}) fs::create_directories(engine / sub);
}

std::string rec(const std::string& package, const std::string& state) {
    return "PACKAGE\tcore\t" + package + "\t" + state + "\t1\t2\n";
}

// What both fleets' tests do with the page.
class FleetGui : public Gui {
protected:
    tarnwick::FleetPage& page() { return gui->fleet_page(); }

    // "Choose Inventory…" answered with path; waits for its hosts.
    void choose(const std::string& path, size_t hosts) {
        Tcl_SetVar2Ex(interp, "::test::open_answer", nullptr, Tcl_NewStringObj(path.c_str(), -1), TCL_GLOBAL_ONLY);
        page().choose_inventory();
        ASSERT_TRUE(wait_for([&] { return page().rows().size() == hosts; }, 60000))
            << text_of(page().inventory_label()) << " / " << text_of(page().summary());
    }

    // The value the table shows for host in column.
    std::string cell(const std::string& host, const char* column) {
        for (const auto& item : gui->ui.call({page().tree(), "children", ""}).elements())
            if (gui->ui.call({page().tree(), "set", item, "host"}).str() == host)
                return gui->ui.call({page().tree(), "set", item, column}).str();
        return "(no row)";
    }

    // Each host's row shows these values, column by column.
    struct RowCase {
        std::string host;
        std::vector<std::pair<const char*, std::string>> cells;
    };
    void expect_rows(const std::vector<RowCase>& cases) {
        for (const auto& c : cases)
            for (const auto& [column, value] : c.cells) EXPECT_EQ(cell(c.host, column), value) << c.host << " " << column;
    }

    void install_dialogs() { eval("proc tk_getOpenFile {args} { return $::test::open_answer }"); }
};

class FleetWindow : public FleetGui {
protected:
    fs::path inventory;

    void SetUp() override {
        Gui::SetUp();
        if (!tarnwick::find_on_path("ansible-playbook", std::getenv("PATH")))
            GTEST_SKIP() << "ansible-playbook is not installed (Debian package ansible-core)";
        tarnwick::ANSIBLE_DIR = std::string(PROJECT_ROOT) + "/ansible";
        const fs::path engine = tmp.path() / "engine-standin";
        make_engine_tree(engine);
        spit(engine / "tarnwick.sh", STAND_IN_ENGINE, 0755);
        spit(engine / "config/up.tsv", rec("git", "CURRENT") + "LISTS\t1000\n");
        spit(engine / "config/upd.tsv", rec("curl", "UPDATE_AVAILABLE") + rec("libssl3", "UPDATE_AVAILABLE") +
                                            "SECURITY\tlibssl3\nRESTART\tkernel 6.1.0-30\n");
        spit(engine / "config/broken.tsv", rec("vim", "BROKEN") + rec("zip", "HELD"));
        spit(engine / "config/nolists.fail", "apt knows no package lists: run tarnwick.sh --refresh-lists first\n");
        std::string inv = "[lab]\n";
        for (const char* host : {"up", "upd", "broken", "nolists"}) {
            fs::create_directories(tmp.path() / "hosts" / host / "tmp");
            // Each its own engine directory: the hosts share this machine.
            inv += std::string(host) + " ansible_remote_tmp=" + (tmp.path() / "hosts" / host / "tmp").string() +
                   " tarnwick_engine_dir=" + (tmp.path() / "installed" / host / "tarnwick").string() + "\n";
        }
        inv += "gone ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=9 ansible_user=nobody\n";
        inv += "[lab:vars]\nansible_connection=local\nansible_python_interpreter=/usr/bin/python3\n"
               "tarnwick_engine_source=" + engine.string() + "\n";
        inventory = tmp.path() / "lab.ini";
        spit(inventory, inv);
        spit(tmp / "ansible.cfg", "[defaults]\nlocal_tmp = " + (tmp / "ansible-local") +
                                      "\nretry_files_enabled = false\nnocows = true\ntimeout = 5\n");
        setenv("ANSIBLE_CONFIG", (tmp / "ansible.cfg").c_str(), 1);
        setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        install_dialogs();
    }

    void choose() { FleetGui::choose(inventory.string(), 5); }

    void scan_all() {
        page().scan();
        ASSERT_TRUE(page().scanning());
        ASSERT_TRUE(wait_for([&] { return !page().scanning(); }, 120000)) << text_of(page().summary());
    }
};

}  // namespace

TEST_F(FleetWindow, ScanFillsTheTableWithEachHostsStatus) {
    open();
    choose();
    EXPECT_EQ(text_of(page().inventory_label()), "Inventory: " + inventory.string() + " (5 hosts)");
    page().scan();
    // At once, before any host has answered: the count, the indicator, and
    // "Scan Fleet" waiting for the end.
    EXPECT_EQ(text_of(page().summary()), "Scanned 0 of 5 hosts");
    EXPECT_EQ(text_of(gui->header().label()), "WORKING");
    EXPECT_NE(text_of(gui->header().detail()).find("fleet"), std::string::npos);
    EXPECT_EQ(call({page().button("scan"), "instate", "disabled"}), "1");
    ASSERT_TRUE(wait_for([&] { return !page().scanning(); }, 120000)) << text_of(page().summary());
    EXPECT_EQ(text_of(gui->header().label()), "READY");
    EXPECT_EQ(call({page().button("scan"), "instate", "disabled"}), "0");
    expect_rows({
        {"up", {{"status", "Up to date"}, {"updates", "0"}, {"security", "0"}, {"restart", ""}}},
        {"upd", {{"status", "Security updates"}, {"updates", "2"}, {"security", "1"}, {"restart", "kernel 6.1.0-30"}}},
        {"broken", {{"status", "Broken packages"}, {"updates", "0"}, {"held", "1"}, {"broken", "1"}}},
        {"nolists", {{"status", "Failed: apt knows no package lists: run tarnwick.sh --refresh-lists first"},
                     {"updates", ""}, {"lists", ""}}},
        {"gone", {{"status", "Unreachable"}, {"updates", ""}}},
    });
    EXPECT_NE(cell("gone", "scanned"), "");
    EXPECT_EQ(cell("up", "lists").substr(cell("up", "lists").size() - 8), "days ago");
    const std::string sep = "   \u2022   ";
    EXPECT_EQ(text_of(page().summary()), "5 hosts" + sep + "1 up to date" + sep + "1 with security updates" + sep +
                                             "1 broken" + sep + "2 unreachable or failed");
    // The private reports directory is gone with the scan.
    for (const auto& entry : fs::directory_iterator(tarnwick::GENERATED_DIR))
        EXPECT_EQ(entry.path().filename().string().rfind("fleet-scan.", 0), std::string::npos) << entry.path();

    // Sorting by Status twice, then Show and Search.
    eval(gui->ui.call({page().tree(), "heading", "status", "-command"}).str());
    EXPECT_EQ(page().shown_hosts(), (std::vector<std::string>{"gone", "nolists", "broken", "upd", "up"}));
    EXPECT_EQ(call({page().tree(), "heading", "status", "-text"}), "Status \u25b2");
    eval(gui->ui.call({page().tree(), "heading", "status", "-command"}).str());
    EXPECT_EQ(page().shown_hosts(), (std::vector<std::string>{"up", "upd", "broken", "nolists", "gone"}));
    call({page().show_box(), "set", "Unreachable"});
    call({"event", "generate", page().show_box(), "<<ComboboxSelected>>"});
    EXPECT_EQ(page().shown_hosts(), std::vector<std::string>{"gone"});
    call({page().show_box(), "set", "All"});
    call({"event", "generate", page().show_box(), "<<ComboboxSelected>>"});
    gui->ui.set_var("::tarnwick::fleet_search", tk::Obj::text("U"));
    EXPECT_EQ(page().shown_hosts(), (std::vector<std::string>{"up", "upd"}));
}

TEST_F(FleetWindow, AnsiblesOwnInventoryIsReadWhenThePageIsBuilt) {
    // What ansible-inventory reads without -i: here ANSIBLE_INVENTORY.
    ScopedEnv own("ANSIBLE_INVENTORY", inventory.string());
    open();
    page();
    ASSERT_TRUE(wait_for([&] { return page().rows().size() == 5; }, 60000)) << text_of(page().inventory_label());
    EXPECT_EQ(text_of(page().inventory_label()), "Inventory: " + inventory.string() + " (5 hosts)");
    EXPECT_EQ(page().shown_hosts(), (std::vector<std::string>{"up", "upd", "broken", "nolists", "gone"}));
    EXPECT_EQ(text_of(page().summary()), "5 hosts");
}

TEST_F(FleetWindow, AHostAnsibleFailsBeforeItsEngineRunsSaysWhatAnsibleSaid) {
    // Ansible cannot even set up the connection: no note is left, and the
    // play's own output is what tells.
    const fs::path lone = tmp.path() / "lone.ini";
    spit(lone, "nowhere ansible_connection=community.general.chroot ansible_host=/nonexistent/root\n");
    open();
    FleetGui::choose(lone.string(), 1);
    page().scan();
    ASSERT_TRUE(wait_for([&] { return !page().scanning(); }, 120000)) << text_of(page().summary());
    EXPECT_EQ(cell("nowhere", "status"), "Failed: /nonexistent/root is not a directory");
    EXPECT_EQ(page().rows()[0].failure, "/nonexistent/root is not a directory\n(ansible-playbook exited with status 2)");
}

// The program's end (main ends every status run when the window closes or
// a signal comes) ends a scan of the fleet with ansible-playbook's whole
// process group: the play's workers and the engine's children. It runs in a
// process of its own, as the end of runs is for good.
TEST_F(FleetWindow, TheProgramsEndEndsAScanWithItsWholeGroup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string group_file = "/tmp/tarnwick-fleet-end-" + std::to_string(getpid());
    fs::remove(group_file);
    EXPECT_EXIT(
        {
            // An engine that never finishes and has children of its own.
            const fs::path busy = tmp.path() / "busy-engine";
            make_engine_tree(busy);
            fs::copy_file(std::string(ENGINES_DIR) + "/busy_children.sh", busy / "tarnwick.sh");
            chmod((busy / "tarnwick.sh").c_str(), 0755);
            const fs::path lone = tmp.path() / "busy.ini";
            spit(lone, "busy ansible_connection=local ansible_python_interpreter=/usr/bin/python3 "
                       "tarnwick_engine_source=" + busy.string() + "\n");
            const std::string mark = tmp / "engine-pid";
            setenv("TARNWICK_TEST_MARK", mark.c_str(), 1);
            open();
            FleetGui::choose(lone.string(), 1);
            page().scan();
            if (!wait_for([&] { return !slurp(mark).empty(); }, 60000)) _exit(3);
            const pid_t group = getpgid(static_cast<pid_t>(std::stol(slurp(mark))));
            // Not the test's own group: the scan's.
            if (group <= 0 || group == getpgrp()) _exit(4);
            // The test's process started this one (a death test's child).
            spit("/tmp/tarnwick-fleet-end-" + std::to_string(getppid()), std::to_string(group));
            tarnwick::end_status_runs();
            std::error_code ec;
            fs::remove_all(tmp.path(), ec);  // _exit runs no destructor
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string group = slurp(group_file);
    fs::remove(group_file);
    ASSERT_FALSE(group.empty());
    const pid_t pgrp = static_cast<pid_t>(std::stol(group));
    EXPECT_TRUE(poll_until([&] { return live_members(pgrp) == 0; }, 5000)) << live_members(pgrp);
    kill(-pgrp, SIGKILL);
}

TEST_F(FleetWindow, SelectedHostsAloneAreScanned) {
    open();
    choose();
    call({page().tree(), "selection", "set", "h1"});  // upd
    scan_all();
    EXPECT_EQ(cell("upd", "status"), "Security updates");
    EXPECT_EQ(cell("up", "status"), "");
    EXPECT_EQ(cell("gone", "status"), "");
}

TEST_F(FleetWindow, LaunchersForTheSelectedHosts) {
    open();
    choose();
    // A host name that a shell would read: the row is the page's own.
    auto rows = page().rows();
    rows[0].host = "lab'$(touch pwned) &";
    page().set_rows(rows);
    call({page().tree(), "selection", "set", tk::Obj::list({tk::Obj::text("h0"), tk::Obj::text("h2")})});
    const std::string launcher = tarnwick::GENERATED_DIR + "/run-tarnwick-fleet.sh";
    const std::string provision = tarnwick::ANSIBLE_DIR + "/provision.yml";
    const std::string inv = inventory.string();
    struct Case {
        const char* button;
        bool dry;
        std::string command;
    };
    const std::string limit = "--limit 'lab'\"'\"'$(touch pwned) &,broken'";
    const Case cases[] = {
        {"update", true, "ansible-playbook -i " + inv + " " + limit + " -e tarnwick_updates=all --ask-become-pass --check " + provision},
        {"security", false, "ansible-playbook -i " + inv + " " + limit + " -e tarnwick_updates=security --ask-become-pass " + provision},
        {"check", true, "ansible-playbook -i " + inv + " " + limit + " -e tarnwick_refresh=true --ask-become-pass --check " + provision},
    };
    // Ansible, and no terminal to hand the launcher to.
    StandInBin bin(true);
    for (const char* program : {"ansible-playbook", "ansible-inventory"})
        bin.link(program, *tarnwick::find_on_path(program, "/usr/local/bin:/usr/bin:/bin"));
    for (const auto& c : cases) {
        gui->ui.set_var("::tarnwick::dry_run", tk::Obj::integer(c.dry ? 1 : 0));
        forget_messages();
        call({page().button(c.button), "invoke"});
        // The launcher of every run, holding this command.
        EXPECT_EQ(slurp(launcher), tarnwick::launcher_text(c.command)) << c.button;
        EXPECT_EQ(mode_of(launcher), 0755u);
        EXPECT_EQ(messages(), std::vector<std::string>{box("info", "Run manually:\n" + launcher)});
        // What bash makes of the line: the words as composed, nothing run.
        const auto words = run({"/bin/bash", "-c", "set -- " + c.command.substr(17) + "; printf '%s\\n' \"$@\""});
        EXPECT_NE(words.out.find("lab'$(touch pwned) &,broken\n"), std::string::npos) << words.out;
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
}

TEST_F(FleetWindow, SaveReportWritesTheRowsShownAsCsv) {
    open();
    choose();
    const long long now = 1'800'000'000;
    page().set_rows({tarnwick::host_failed("lab-1", "apt knows no package lists\nrun --refresh-lists", now),
                     tarnwick::host_unreachable("db-1", "no route", now),
                     tarnwick::host_unreachable("lab-2", "no route", now)});
    gui->ui.set_var("::tarnwick::fleet_search", tk::Obj::text("lab"));
    eval(gui->ui.call({page().tree(), "heading", "host", "-command"}).str());
    eval(gui->ui.call({page().tree(), "heading", "host", "-command"}).str());  // lab-2 first
    const std::string target = tmp / "fleet report.csv";

    gui->ui.set_var("::test::save_answer", tk::Obj::text(""));
    call({page().button("save"), "invoke"});
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(messages().empty());

    gui->ui.set_var("::test::save_answer", tk::Obj::text(target));
    call({page().button("save"), "invoke"});
    const std::string scanned = tarnwick::shown_values(page().rows()[0], now)[10];
    EXPECT_EQ(slurp(target),
              "Host,Status,Failure,Updates,Security,Held,Phased,Broken,Not installed,Lists,Restart,Scanned\r\n"
              "lab-2,Unreachable,no route,,,,,,,,," + scanned + "\r\n"
              "lab-1,Failed,\"apt knows no package lists\nrun --refresh-lists\",,,,,,,,," + scanned + "\r\n");
    EXPECT_EQ(messages(), std::vector<std::string>{box("info", "Report saved to:\n" + target)});
    EXPECT_NE(list("::test::saves").back().find("-defaultextension .csv"), std::string::npos);
}

TEST_F(FleetWindow, HeadingsShowWholeAndTheTooltipTellsWhatACellCuts) {
    open();
    call({gui->notebook(), "select", page().frame()});
    const long long now = 1'800'000'000;
    const std::string message = "apt knows no package lists: run tarnwick.sh --refresh-lists first\n"
                                "tarnwick.sh exited with status 3";
    tarnwick::PackageReport report;
    report.restart.push_back("kernel 6.1.0-30-amd64 is installed, 6.1.0-28-amd64 is running");
    page().set_rows({tarnwick::host_failed("lab-1", message, now), tarnwick::host_unreachable("lab-2", "no route", now),
                     tarnwick::host_from_report("lab-3", report, now)});
    settle();
    // Where a cell is: the middle of its box.
    auto at = [&](const char* item, const char* column) {
        const auto box = gui->ui.call({page().tree(), "bbox", item, column}).elements();
        EXPECT_EQ(box.size(), 4u) << item << " " << column;
        return std::pair{box[0].as_long() + box[2].as_long() / 2, box[1].as_long() + box[3].as_long() / 2};
    };
    struct Case {
        const char* item;
        const char* column;
        std::string tip;
    };
    const Case cases[] = {
        {"h0", "status", message},                // the whole message, both lines
        {"h1", "status", "no route"},             // short, but the message is not the Status
        {"h0", "host", ""},                       // whole already
        {"h2", "status", ""},                     // a Status word, whole
    };
    for (const auto& c : cases) {
        const auto [x, y] = at(c.item, c.column);
        EXPECT_EQ(page().tip_at(x, y), c.tip) << c.item << " " << c.column;
    }
    // Every heading shows whole: its column is at least as wide as its text.
    tk::TextFit headings(gui->ui, "TkDefaultFont 10 bold");
    for (const auto& c : tarnwick::HOST_COLUMN_INFO)
        EXPECT_GE(gui->ui.call({page().tree(), "column", c.id, "-width"}).as_long(), headings.width(c.heading) + 14)
            << c.heading;
    // A long restart reason is cut in its column and whole in the tooltip.
    call({page().tree(), "xview", "moveto", 1});
    settle();
    const auto [x, y] = at("h2", "restart");
    EXPECT_EQ(page().tip_at(x, y), report.restart.front());
}

TEST_F(FleetWindow, ARunThatChangesHostsIsFollowedByAScanOfThem) {
    // A terminal that runs the launcher at once, with no input: the become
    // password asked for is empty, which sudo as root does not need.
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    ScopedEnv record("TARNWICK_TEST_RECORD", tmp / "terminal.log");
    open();
    choose();
    call({page().tree(), "selection", "set", tk::Obj::list({tk::Obj::text("h0"), tk::Obj::text("h2")})});
    gui->ui.set_var("::tarnwick::dry_run", tk::Obj::integer(0));
    call({page().button("check"), "invoke"});
    EXPECT_TRUE(messages().empty());
    ASSERT_TRUE(wait_for([&] { return page().scanning(); }, 120000)) << slurp(tmp / "terminal.log");
    ASSERT_TRUE(wait_for([&] { return !page().scanning(); }, 120000)) << text_of(page().summary());
    const std::string log = slurp(tmp / "terminal.log");
    EXPECT_NE(log.find("Package lists refreshed."), std::string::npos) << log;
    EXPECT_NE(log.find("Finished with exit status 0."), std::string::npos) << log;
    // Those two hosts were scanned again, and no other.
    EXPECT_EQ(cell("up", "status"), "Up to date");
    EXPECT_EQ(cell("broken", "status"), "Broken packages");
    EXPECT_EQ(cell("upd", "status"), "");
    EXPECT_EQ(cell("gone", "status"), "");
}

TEST_F(FleetWindow, ADryRunIsFollowedByNoScan) {
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    ScopedEnv record("TARNWICK_TEST_RECORD", tmp / "terminal.log");
    open();
    choose();
    call({page().tree(), "selection", "set", "h0"});
    call({page().button("check"), "invoke"});  // Dry Run is on at start
    ASSERT_TRUE(wait_for([&] { return slurp(tmp / "terminal.log").find("terminal closed") != std::string::npos; },
                         120000));
    pump(500);
    EXPECT_FALSE(page().scanning());
    EXPECT_EQ(cell("up", "status"), "");
    EXPECT_FALSE(fs::exists(tmp / "installed")) << "a dry run installed the engine";
}

TEST(FleetWithoutAnsible, SaysWhichPackageToInstall) {
    // Its own window: a PATH without Ansible from the start.
    TempDir tmp;
    StandInBin bin(true);
    tarnwick::GENERATED_DIR = tmp / "generated";
    fs::create_directories(tarnwick::GENERATED_DIR);
    Tcl_Interp* interp = tk::create_tk_interp("tarnwick");
    Tcl_Eval(interp, "namespace eval ::test { variable messages {} }\n"
                     "proc tk_messageBox {args} { lappend ::test::messages $args; return ok }");
    {
        tarnwick::TarnwickGUI gui(interp);
        tarnwick::FleetPage& page = gui.fleet_page();
        const std::string said = gui.ui.call({page.summary(), "cget", "-text"}).str();
        EXPECT_NE(said.find("ansible-playbook and ansible-inventory are not on PATH"), std::string::npos) << said;
        EXPECT_NE(said.find("ansible-core"), std::string::npos) << said;
        gui.ui.call({page.button("scan"), "invoke"});
        const std::string boxes = gui.ui.get_var("::test::messages").str();
        EXPECT_NE(boxes.find("ansible-core"), std::string::npos) << boxes;
        EXPECT_FALSE(page.scanning());
    }
    Tcl_DeleteInterp(interp);
}

// The page against Debian 12 roots that tests/ansible/test_fleet_page.sh
// makes and names in TARNWICK_FLEET_INVENTORY, with the real engine carried
// to them: r1 up to date, r2 with an update and a security update, r3 with a
// half-configured package, r4 without package lists, and "gone", whose SSH
// port refuses connections.
class FleetRoots : public FleetGui {
protected:
    std::string inventory;
    void SetUp() override {
        Gui::SetUp();
        const char* named = std::getenv("TARNWICK_FLEET_INVENTORY");
        if (!named) GTEST_SKIP() << "tests/ansible/test_fleet_page.sh runs this with its fleet of Debian roots";
        inventory = named;
        tarnwick::ANSIBLE_DIR = std::string(PROJECT_ROOT) + "/ansible";
        install_dialogs();
    }
    void scan(const std::vector<std::string>& items) {
        std::vector<tk::Obj> selection;
        for (const auto& i : items) selection.push_back(tk::Obj::text(i));
        call({page().tree(), "selection", "set", tk::Obj::list(selection)});
        call({page().button("scan"), "invoke"});
        ASSERT_TRUE(wait_for([&] { return !page().scanning(); }, 600000)) << text_of(page().summary());
    }
};

TEST_F(FleetRoots, RowsStatusCountsSortAndFilter) {
    open();
    choose(inventory, 5);
    EXPECT_EQ(text_of(page().inventory_label()), "Inventory: " + inventory + " (5 hosts)");
    scan({});
    const std::string r4_error = slurp(fs::path(inventory).parent_path() / "r4.error");
    expect_rows({
        {"r1", {{"status", "Up to date"}, {"updates", "0"}, {"security", "0"}, {"broken", "0"}}},
        {"r2", {{"status", "Security updates"}, {"updates", "2"}, {"security", "1"}, {"broken", "0"}}},
        {"r3", {{"status", "Broken packages"}, {"updates", "0"}, {"broken", "1"}}},
        {"r4", {{"status", "Failed: " + r4_error.substr(0, r4_error.find('\n'))}, {"updates", ""}}},
        {"gone", {{"status", "Unreachable"}, {"security", ""}}},
    });
    EXPECT_NE(cell("r1", "lists").find(" ago"), std::string::npos) << cell("r1", "lists");
    const std::string sep = "   \u2022   ";
    EXPECT_EQ(text_of(page().summary()), "5 hosts" + sep + "1 up to date" + sep + "1 with security updates" + sep +
                                             "1 broken" + sep + "2 unreachable or failed");
    eval(gui->ui.call({page().tree(), "heading", "status", "-command"}).str());
    EXPECT_EQ(page().shown_hosts(), (std::vector<std::string>{"gone", "r4", "r3", "r2", "r1"}));
    call({page().show_box(), "set", "Broken packages"});
    call({"event", "generate", page().show_box(), "<<ComboboxSelected>>"});
    EXPECT_EQ(page().shown_hosts(), std::vector<std::string>{"r3"});
}

TEST_F(FleetRoots, DryRunAndRealUpdateOfTheSelectedHost) {
    if (run({std::string(PROJECT_ROOT) + "/tarnwick.sh", "--help"}).out.find("--updates") == std::string::npos)
        GTEST_SKIP() << "the engine has no --updates yet (tarnwick.sh --help does not list it)";
    StandInBin bin(false);
    bin.copy("x-terminal-emulator", std::string(FIXTURES_DIR) + "/run_terminal.sh");
    ScopedEnv record("TARNWICK_TEST_RECORD", tmp / "terminal.log");
    const fs::path r2_status = fs::path(inventory).parent_path() / "r2/var/lib/dpkg/status";
    const std::string before = slurp(r2_status);
    open();
    choose(inventory, 5);
    call({page().tree(), "selection", "set", "h1"});  // r2
    call({page().button("update"), "invoke"});         // Dry Run is on
    ASSERT_TRUE(wait_for([&] { return slurp(tmp / "terminal.log").find("terminal closed") != std::string::npos; },
                         600000));
    EXPECT_NE(slurp(tmp / "terminal.log").find("changed=1"), std::string::npos) << slurp(tmp / "terminal.log");
    EXPECT_EQ(slurp(r2_status), before);
    EXPECT_FALSE(page().scanning());

    fs::remove(tmp / "terminal.log");
    gui->ui.set_var("::tarnwick::dry_run", tk::Obj::integer(0));
    call({page().tree(), "selection", "set", "h1"});
    call({page().button("update"), "invoke"});
    ASSERT_TRUE(wait_for([&] { return page().scanning(); }, 600000)) << slurp(tmp / "terminal.log");
    ASSERT_TRUE(wait_for([&] { return !page().scanning(); }, 600000));
    EXPECT_EQ(cell("r2", "status"), "Up to date");
    EXPECT_EQ(cell("r1", "status"), "");
}

// The page over the real sshd of tests/ansible/test_ssh.sh, which names its
// inventory in TARNWICK_FLEET_SSH_INVENTORY: three hosts, each this machine
// with the same small apt world (an update in the catalogue and one outside
// it, a package held back).
class FleetSsh : public FleetGui {
protected:
    void SetUp() override {
        Gui::SetUp();
        if (!std::getenv("TARNWICK_FLEET_SSH_INVENTORY"))
            GTEST_SKIP() << "tests/ansible/test_ssh.sh runs this with its sshd";
        tarnwick::ANSIBLE_DIR = std::string(PROJECT_ROOT) + "/ansible";
        install_dialogs();
    }
};

TEST_F(FleetSsh, EveryHostAnswersOverSsh) {
    open();
    choose(std::getenv("TARNWICK_FLEET_SSH_INVENTORY"), 3);
    call({page().button("scan"), "invoke"});
    ASSERT_TRUE(wait_for([&] { return !page().scanning(); }, 300000)) << text_of(page().summary());
    std::vector<RowCase> cases;
    for (const char* host : {"fresh", "foreign", "handmade"})
        cases.push_back({host, {{"status", "Updates"}, {"updates", "2"}, {"security", "0"}, {"held", "1"}}});
    expect_rows(cases);
    EXPECT_EQ(text_of(page().summary()), "3 hosts   \u2022   3 with updates");
}
