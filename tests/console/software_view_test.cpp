#include "window_fixture.hpp"

#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "builder/terminal.hpp"

using namespace tarnwick;
using namespace testing_support;

class Views : public Gui {
protected:
    std::string report() { return run({std::string(ENGINES_DIR) + "/report.sh"}, {}, false).out; }
    std::string hostile() {
        return run({std::string(ENGINES_DIR) + "/hostile.sh"}, {"TARNWICK_TEST_CANARY=" + canary()}, false).out;
    }
    std::string canary() const { return tmp / "canary"; }
    std::string cell(int row, int col) { return gui->software_rows + ".r" + std::to_string(row) + "c" + std::to_string(col); }
    // Row r of the grid: check text, then the four label texts.
    std::vector<std::string> grid_row(int r) {
        std::vector<std::string> out{text_of(cell(r, 0))};
        for (int c = 1; c <= 4; ++c) out.push_back(text_of(cell(r, c)));
        return out;
    }
    std::vector<std::vector<std::string>> inventory() {
        std::vector<std::vector<std::string>> rows;
        for (const auto& id : gui->ui.call({gui->inventory_tree, "children", ""}).elements()) {
            std::vector<std::string> values;
            for (const auto& v : gui->ui.call({gui->inventory_tree, "item", id, "-values"}).elements())
                values.push_back(v.str());
            rows.push_back(values);
        }
        return rows;
    }
    void fill(const std::string& text) {
        gui->_populate_software(text);
        gui->_populate_inventory(text);
    }
    void tick(int r) { gui->ui.set_var(gui->package_vars.at(static_cast<size_t>(r - 1)).second, tk::Obj::integer(1)); }
    std::string package_launcher() const { return GENERATED_DIR + "/run-tarnwick-packages.sh"; }
};

TEST_F(Views, ReportFillsTheGridAndTheTable) {
    open();
    fill(report());
    ASSERT_EQ(gui->package_vars.size(), 5u);
    EXPECT_EQ(grid_row(1), (std::vector<std::string>{"git", "core", "CURRENT \u2713", "1:2.39.5-0", "1:2.39.5-0"}));
    EXPECT_EQ(grid_row(2), (std::vector<std::string>{"curl", "core", "UPDATE AVAILABLE", "7.88.1-10", "7.88.1-11"}));
    EXPECT_EQ(grid_row(3), (std::vector<std::string>{"gcc", "development", "NOT INSTALLED", "(none)", "4:12.2.0-3"}));
    EXPECT_EQ(grid_row(4), (std::vector<std::string>{"torbrowser-launcher", "privacy", "UNAVAILABLE", "(none)", "(none)"}));
    EXPECT_EQ(grid_row(5), (std::vector<std::string>{"gimp", "media", "HELD", "2.10.34-1", "2.10.34-1"}));
    EXPECT_FALSE(call({"winfo", "exists", cell(6, 0)}) == "1");  // the duplicate "git" has no row
    // Checks: locked for CURRENT and UNAVAILABLE, open otherwise; cells coloured by parity.
    const char* states[] = {"disabled", "normal", "normal", "disabled", "normal"};
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(call({cell(r, 0), "cget", "-state"}), states[r - 1]) << r;
        for (int c = 0; c <= 4; ++c)
            EXPECT_EQ(call({cell(r, c), "cget", "-background"}), r % 2 ? "#0b0505" : "#120707") << r << "," << c;
        EXPECT_EQ(call({"dict", "get", call({"grid", "info", cell(r, 0)}), "-row"}), std::to_string(r));
    }
    EXPECT_EQ(call({cell(1, 0), "cget", "-disabledforeground"}), "#7d6666");
    EXPECT_EQ(call({cell(1, 0), "cget", "-font"}), "TkFixedFont 10");
    EXPECT_EQ(call({"dict", "get", call({"grid", "info", cell(2, 3)}), "-padx"}), "1 0");
    EXPECT_EQ(text_of(gui->software_summary),
              "Current 1   \u2022   Updates 1   \u2022   Not installed 1   \u2022   Unavailable 1");

    EXPECT_EQ(inventory(), (std::vector<std::vector<std::string>>{
                               {"git", "core", "Current", "1:2.39.5-0", "1:2.39.5-0"},
                               {"curl", "core", "Update available", "7.88.1-10", "7.88.1-11"},
                               {"gcc", "development", "Not installed", "(none)", "4:12.2.0-3"},
                               {"torbrowser-launcher", "privacy", "Unavailable", "(none)", "(none)"},
                               {"gimp", "media", "HELD", "2.10.34-1", "2.10.34-1"}}));
    EXPECT_EQ(text_of(gui->inventory_summary),
              "5 packages   \u2022   1 current   \u2022   1 updates   \u2022   1 not installed");
    // The headers stay; the table has no tree column.
    for (int c = 0; c < 5; ++c) EXPECT_EQ(call({"winfo", "exists", gui->software_rows + ".h" + std::to_string(c)}), "1");
    EXPECT_EQ(call({gui->inventory_tree, "cget", "-show"}), "headings");
}

TEST_F(Views, RefillStartsOver) {
    open();
    fill(report());
    tick(2);
    tick(3);
    call({gui->inventory_tree, "selection", "set", call({gui->inventory_tree, "children", ""})});
    fill(report());
    for (const auto& [name, var] : gui->package_vars) EXPECT_EQ(gui->ui.get_var(var).str(), "0") << name;
    EXPECT_EQ(call({gui->inventory_tree, "selection"}), "");
    EXPECT_EQ(inventory().size(), 5u);
    EXPECT_EQ(call({"llength", call({"grid", "slaves", gui->software_rows})}), "30");  // 5 headers + 5 rows of 5

    fill("no records here\n");
    EXPECT_EQ(call({"grid", "slaves", gui->software_rows, "-row", 1}), "");
    EXPECT_EQ(call({"llength", call({"grid", "slaves", gui->software_rows})}), "5");
    EXPECT_TRUE(gui->package_vars.empty());
    EXPECT_TRUE(gui->package_states.empty());
    EXPECT_TRUE(inventory().empty());
    EXPECT_EQ(text_of(gui->software_summary),
              "Current 0   \u2022   Updates 0   \u2022   Not installed 0   \u2022   Unavailable 0");
    EXPECT_EQ(text_of(gui->inventory_summary),
              "0 packages   \u2022   0 current   \u2022   0 updates   \u2022   0 not installed");
    fill("PACKAGE\tcore\tsolo\tNOT_INSTALLED\t\t1\n");
    EXPECT_EQ(text_of(gui->inventory_summary),
              "1 packages   \u2022   0 current   \u2022   0 updates   \u2022   1 not installed");
}

TEST_F(Views, GridFollowsTheCanvasWidthAndScrolls) {
    open();
    std::string many;
    for (int i = 0; i < 80; ++i) many += "PACKAGE\tcore\tpkg" + std::to_string(i) + "\tNOT_INSTALLED\t\t1\n";
    fill(many);
    call({gui->tabs, "select", gui->software_tab});
    for (int w : {1040, 1300, 950}) {
        call({"wm", "geometry", ".", std::to_string(w) + "x790"});
        ASSERT_TRUE(wait_for([&] { return call({"winfo", "width", "."}) == std::to_string(w); }));
        // Once the resize has settled, the grid is as wide as the canvas and
        // the scroll region is the grid's extent.
        EXPECT_TRUE(wait_for([&] {
            return std::stoi(call({"winfo", "width", gui->software_canvas})) > w - 80 &&
                   call({"winfo", "width", gui->software_rows}) == call({"winfo", "width", gui->software_canvas}) &&
                   call({gui->software_canvas, "cget", "-scrollregion"}) ==
                       call({gui->software_canvas, "bbox", "all"});
        }, 5000)) << call({"winfo", "width", gui->software_rows}) << " "
                  << call({gui->software_canvas, "cget", "-scrollregion"});
    }
    EXPECT_LT(std::stod(call({"lindex", call({gui->software_canvas, "yview"}), "1"})), 1.0);
    call({gui->software_canvas, "yview", "moveto", "1.0"});
    EXPECT_EQ(call({"lindex", call({gui->software_canvas, "yview"}), "1"}), "1.0");
}

TEST_F(Views, HostileReportIsShownLiterallyAndNeverRuns) {
    open();
    fill(hostile());
    pump(100);
    EXPECT_FALSE(fs::exists(canary()));
    const std::string c = canary();
    EXPECT_EQ(grid_row(1), (std::vector<std::string>{"[exec touch " + c + "]", "[exec touch " + c + "]",
                                                     "NOT INSTALLED", "$env(HOME)", "[exec touch " + c + "]"}));
    EXPECT_EQ(grid_row(2), (std::vector<std::string>{"$env(HOME)", "{", "UPDATE AVAILABLE", "}", "\\"}));
    EXPECT_EQ(grid_row(3), (std::vector<std::string>{"{", ";", "NOT INSTALLED", "-text", ";"}));
    EXPECT_EQ(grid_row(4), (std::vector<std::string>{"}", "-text", "NOT INSTALLED", "a b", "x"}));
    EXPECT_EQ(grid_row(5), (std::vector<std::string>{"name with spaces", "web stack", "NOT INSTALLED", "\"", "'"}));
    EXPECT_EQ(grid_row(6), (std::vector<std::string>{"\xc3\xb1" "and\xc3\xba", "m\xc3\xa9" "dias", "NOT INSTALLED", "1.0", "2.0"}));
    EXPECT_EQ(grid_row(7), (std::vector<std::string>{"\\", "x", "NOT INSTALLED", "%W", "%d"}));
    EXPECT_EQ(grid_row(8), (std::vector<std::string>{"$(touch " + c + ")", "y", "NOT INSTALLED", "`id`", "a(b)"}));
    EXPECT_EQ(grid_row(9), (std::vector<std::string>{"pkg(1)", "z", "NOT INSTALLED", "::tarnwick::dry_run", "-command"}));
    EXPECT_EQ(grid_row(10), (std::vector<std::string>{"-text", "[exec touch x]", "CURRENT \u2713", "", ""}));
    EXPECT_EQ(inventory().at(1), (std::vector<std::string>{"$env(HOME)", "{", "Update available", "}", "\\"}));
    EXPECT_EQ(inventory().at(9), (std::vector<std::string>{"-text", "[exec touch x]", "Current", "", ""}));
    // Tick variables are the program's own names, whatever the packages are called.
    for (size_t i = 0; i < gui->package_vars.size(); ++i)
        EXPECT_EQ(gui->package_vars[i].second, "::tarnwick::pkg(" + std::to_string(i + 1) + ")");
    EXPECT_EQ(gui->ui.get_var("::tarnwick::dry_run").str(), "1");

    // Installing them quotes every name: a stand-in sudo shows the words bash passes on.
    for (int r = 1; r <= 9; ++r) tick(r);
    TempDir bin;
    spit(bin.path() / "sudo", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n", 0755);
    {
        TerminalPath none({});
        call({gui->software_tab + ".bar.install", "invoke"});
    }
    EXPECT_FALSE(fs::exists(canary()));
    Outcome o = run({package_launcher()}, {"PATH=" + bin.path().string() + ":/usr/bin:/bin"}, false);
    EXPECT_EQ(o.status, 0);
    std::string names;
    for (int r = 1; r <= 9; ++r) names += (r > 1 ? "," : "") + gui->package_vars[static_cast<size_t>(r - 1)].first;
    EXPECT_EQ(o.out, TARNWICK_SCRIPT + "\n--dry-run\n--packages\n" + names + "\n");
    EXPECT_FALSE(fs::exists(canary()));
}

TEST_F(Views, InstallOrUpdateSelected) {
    open();
    const std::string rep =
        "PACKAGE\tcore\tgit\tCURRENT\t1\t1\n"
        "PACKAGE\tcore\tcurl\tUPDATE_AVAILABLE\t1\t2\n"
        "PACKAGE\tmedia\tgimp\tNOT_INSTALLED\t\t2\n"
        "PACKAGE\tprivacy\ttor\tUNAVAILABLE\t\t\n"
        "PACKAGE\tdesktop\tfoo\tHELD\t1\t1\n"
        "PACKAGE\tdesktop\tvlc\tNOT_INSTALLED\t\t3\n";
    fill(rep);
    const std::string install = gui->software_tab + ".bar.install";
    const std::string nothing = box("info", "Select software marked UPDATE AVAILABLE or NOT INSTALLED.");

    // Nothing ticked, or only rows of other states ticked (even locked ones).
    for (std::vector<int> ticks : {std::vector<int>{}, {1, 4, 5}}) {
        forget_messages();
        fill(rep);
        for (int r : ticks) tick(r);
        call({install, "invoke"});
        EXPECT_EQ(messages(), (std::vector<std::string>{nothing}));
        EXPECT_FALSE(fs::exists(package_launcher()));
    }

    // Ticked in any order, passed in report order; other states ignored; a terminal starts.
    forget_messages();
    call({cell(6, 0), "invoke"});
    call({cell(2, 0), "invoke"});
    call({cell(3, 0), "invoke"});
    tick(1);
    tick(5);
    {
        TerminalPath terminals({"xterm"});
        call({install, "invoke"});
        EXPECT_EQ(terminals.wait_record(), "program xterm\narg -e\narg bash\narg -c\narg " + std::string(HOLD_SCRIPT) +
                                               "\narg tarnwick\narg " + package_launcher() + "\nfds 0 1 2\n");
    }
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(slurp(package_launcher()),
              launcher_text("sudo " + TARNWICK_SCRIPT + " --dry-run --packages curl,gimp,vlc"));
    EXPECT_EQ(mode_of(package_launcher()), 0755u);
    // The ticks stay after an install.
    EXPECT_EQ(gui->ui.get_var(gui->package_vars[1].second).str(), "1");

    // Dry run follows the builder's box; without a terminal the path is shown.
    call({gui->builder_tab + ".profile.dry_run", "invoke"});
    {
        TerminalPath none({});
        call({install, "invoke"});
    }
    EXPECT_EQ(slurp(package_launcher()), launcher_text("sudo " + TARNWICK_SCRIPT + " --packages curl,gimp,vlc"));
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Run manually:\n" + package_launcher())}));

    // A launcher that cannot be written: an error box and no terminal.
    forget_messages();
    fs::remove_all(GENERATED_DIR);
    TerminalPath terminals({"xterm"});
    call({install, "invoke"});
    EXPECT_EQ(messages(), (std::vector<std::string>{box(
                              "error", "Cannot write " + package_launcher() + ": No such file or directory")}));
    EXPECT_FALSE(fs::exists(terminals.record()));
}
