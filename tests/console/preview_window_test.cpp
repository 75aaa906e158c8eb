// The preview lines of the Software Selection and Environment Builder pages
// and the restart the report asks for, in a real window over a stand-in
// engine that plans runs (preview.sh).
#include "views_fixture.hpp"

#include "common/palette.hpp"

using namespace tarnwick;
using namespace testing_support;

namespace {

// The preview line and the scan summary both join their parts with this, three spaces on either
// side, and the tests compare whole strings, so a change of spacing in either breaks the expected
// texts here.
const std::string SEP = "   \u2022   ";
const std::string CURL_AND_GCC =
    "Selected 2: 3 to install, 2 to upgrade, 3 pulled in" + SEP + "28.8 MB to download" + SEP + "95.3 MB of disk space";
const std::string REMOVAL = "apt would remove pulseaudio, pipewire-alsa: this run never removes packages";

}  // namespace

class Previews : public Views {
protected:
    std::unique_ptr<ScopedEnv> log_env;

    void SetUp() override {
        Views::SetUp();
        log_env = std::make_unique<ScopedEnv>("TARNWICK_TEST_PREVIEW_LOG", preview_log());
        use_engine("preview.sh");
    }

    std::string preview_log() const { return tmp / "previews"; }
    // The options of each preview of packages (or of modules) the engine
    // was asked for, in order.
    std::vector<std::string> asked(const std::string& selection = "--packages") {
        // Read afresh from the log on each call, so a later call can return more lines. The spaces
        // around the option keep package and module questions apart: a line "--preview --packages
        // curl,gcc" counts for "--packages" and not for "--modules".
        std::vector<std::string> lines;
        std::istringstream in(slurp(preview_log()));
        for (std::string l; std::getline(in, l);)
            if (l.find(" " + selection + " ") != std::string::npos) lines.push_back(l);
        return lines;
    }

    // Waits for the filled grid and for READY, because tick() needs the rows. A failed assertion
    // returns from this helper only; the calling test goes on with the failure recorded.
    void open_and_scan() {
        open();
        show_page();
        ASSERT_TRUE(wait_for([&] { return page().rows().size() == 8 && text_of(gui->header().label()) == "READY"; }))
            << "the scan of preview.sh";
    }
    std::string line() { return page().preview().label(); }
    // Ticks the package as a click on its check does.
    void tick(const std::string& name) {
        // Rows are numbered from 1 and the search stops at the first number without a widget, so a
        // gap in the numbers would hide the rows after it.
        for (int s = 1; call({"winfo", "exists", cell(s, 0)}) == "1"; ++s)
            if (text_of(cell(s, 0)) == name) {
                // Tk's invoke toggles the check and runs its command, so calling tick() twice for
                // one name leaves it unticked.
                call({cell(s, 0), "invoke"});
                return;
            }
        ADD_FAILURE() << name << " is not in the grid";
    }
    // A ttk label takes its colour from its style, so the style's name is read first and the
    // foreground is then looked up in that style.
    std::string colour_of(const std::string& label) {
        return call({"ttk::style", "lookup", call({label, "cget", "-style"}), "-foreground"});
    }
    // The label is on screen, whole, and inside its page.
    ::testing::AssertionResult whole(const std::string& label, const std::string& page_frame) {
        if (call({"winfo", "ismapped", label}) != "1") return ::testing::AssertionFailure() << label << " is not shown";
        if (num({"winfo", "reqwidth", label}) > num({"winfo", "width", label}))
            return ::testing::AssertionFailure() << label << " asks for " << num({"winfo", "reqwidth", label})
                                                 << ", has " << num({"winfo", "width", label});
        if (num({"winfo", "reqheight", label}) > num({"winfo", "height", label}))
            return ::testing::AssertionFailure() << label << " is cut short";
        // Root coordinates are used for both widgets, so they compare however deep the label is
        // nested. With a page from 100 to 600, a label at 580 that is 30 high ends at 610 and
        // fails; one ending at 600 exactly passes.
        const int bottom = num({"winfo", "rooty", label}) + num({"winfo", "height", label});
        const int right = num({"winfo", "rootx", label}) + num({"winfo", "width", label});
        if (bottom > num({"winfo", "rooty", page_frame}) + num({"winfo", "height", page_frame}) ||
            right > num({"winfo", "rootx", page_frame}) + num({"winfo", "width", page_frame}))
            return ::testing::AssertionFailure() << label << " runs past its page";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Previews, LineFollowsTheTicksAMomentAfterTheLastChange) {
    open_and_scan();
    EXPECT_EQ(text_of(line()), "");
    // Two ticks a moment apart are one question, asked only once the ticks rest.
    tick("curl");
    // Lets the event loop run between the ticks, for less than the pause that starts a question;
    // otherwise curl alone would be asked for first.
    pump(100);
    tick("gcc");
    EXPECT_EQ(page().preview().running(), 0u);
    ASSERT_TRUE(wait_for([&] { return text_of(line()) == CURL_AND_GCC; })) << text_of(line());
    EXPECT_EQ(asked(), (std::vector<std::string>{"--preview --packages curl,gcc"}));
    EXPECT_EQ(call({line(), "cget", "-style"}), "Sub.TLabel");
    EXPECT_NE(colour_of(line()), palette::WARNING);

    // Each selection in turn, with what the line then says.
    const struct {
        // Ticked in this order, which need not be the order of the question: vlc is ticked before
        // curl, yet the engine is asked for curl,vlc.
        std::vector<std::string> ticks;  // after Clear Selection
        std::string asked;
        std::string text;
        bool warning;
    } cases[] = {
        {{"tzdata"}, "--preview --packages tzdata",
         "Selected 1: 0 to install, 1 to upgrade, 0 pulled in" + SEP + "260.0 kB to download" + SEP + "2.0 MB freed",
         false},
        {{"vlc", "curl"}, "--preview --packages curl,vlc", REMOVAL, true},
        {{"broken"}, "--preview --packages broken", "dpkg was interrupted: run \"sudo dpkg --configure -a\" first", true},
        {{"fails"}, "--preview --packages fails", "No preview: E: apt-get could not simulate the run", true},
        // A row that the run would not be given: nothing to ask, nothing to do.
        {{"weird"}, "", "Selected 1: 0 to install, 0 to upgrade, 0 pulled in" + SEP + "0.0 kB to download" + SEP +
                            "0.0 kB of disk space", false},
    };
    for (const auto& c : cases) {
        call({page().clear_button(), "invoke"});
        EXPECT_EQ(text_of(line()), "") << c.asked;  // no tick: empty at once
        // Taken before the ticks, so that for weird, whose line is filled in without the engine,
        // an unchanged count proves that no question was sent.
        const size_t before = asked().size();
        for (const auto& name : c.ticks) tick(name);
        ASSERT_TRUE(wait_for([&] { return text_of(line()) == c.text; })) << c.asked << ": " << text_of(line());
        if (c.asked.empty()) EXPECT_EQ(asked().size(), before);
        else EXPECT_EQ(asked().back(), c.asked);
        EXPECT_EQ(colour_of(line()), c.warning ? palette::WARNING : palette::TEXT_SUB) << c.asked;
    }
    // Dry Run changes no preview: a dry run's plan is the real run's.
    const size_t questions = asked().size();
    call({gui->builder_page().frame() + ".profile.dry_run", "invoke"});
    pump(500);
    for (const auto& a : asked()) EXPECT_EQ(a.find("--dry-run"), std::string::npos) << a;
    EXPECT_EQ(asked().size(), questions);
    // A refill unticks every row, and the line goes with the ticks.
    gui->_populate_software(run({std::string(ENGINES_DIR) + "/preview.sh", "--machine-status"}, {}, false).out);
    EXPECT_EQ(text_of(line()), "");
}

TEST_F(Previews, AClickOnInstallNeverWaitsForThePreview) {
    // Long enough for the preview to be still running when the test ends, which the last check of
    // running() relies on.
    ScopedEnv slow("TARNWICK_TEST_PREVIEW_DELAY", "20");
    open_and_scan();
    tick("curl");
    // The stand-in has started and sleeps: the preview is under way.
    ASSERT_TRUE(wait_for([&] { return asked().size() == 1; }));
    ASSERT_EQ(page().preview().running(), 1u);
    {
        // An empty list of terminals, for the click alone: the command then ends up in the
        // launcher file and a message names it, where the test can read both.
        TerminalPath none({});
        call({page().install_button(), "invoke"});
    }
    EXPECT_EQ(slurp(package_launcher()), launcher_text("sudo " + TARNWICK_SCRIPT + " --dry-run --packages curl"));
    EXPECT_EQ(messages(), (std::vector<std::string>{box("info", "Run manually:\n" + package_launcher())}));
    EXPECT_EQ(page().preview().running(), 1u);  // still asking
    EXPECT_EQ(text_of(line()), "");
}

TEST_F(Previews, OnlyTheAnswerToTheLatestQuestionShows) {
    ScopedEnv slow("TARNWICK_TEST_PREVIEW_DELAY", "3");
    open_and_scan();
    tick("curl");
    ASSERT_TRUE(wait_for([&] { return asked().size() == 1; }));
    tick("gcc");
    ASSERT_TRUE(wait_for([&] { return asked().size() == 2; }));
    // Both run at once: a new question does not stop the one before, so the older answer still
    // arrives and has to be ignored.
    EXPECT_EQ(page().preview().running(), 2u);
    // The first answer comes first and is dropped: between any two events
    // the line is empty or shows the second.
    std::vector<std::string> seen;
    // The condition also records: each time it is evaluated it notes any text that is neither
    // empty nor the expected answer. It waits for running() to fall to 0 as well, so that both
    // answers have come in before seen is judged.
    ASSERT_TRUE(wait_for([&] {
        const std::string now = text_of(line());
        if (!now.empty() && now != CURL_AND_GCC) seen.push_back(now);
        return now == CURL_AND_GCC && page().preview().running() == 0;
    }));
    EXPECT_EQ(seen, std::vector<std::string>{});
}

TEST_F(Previews, BuilderLineFollowsTheTickedModulesInCatalogueOrder) {
    open();
    const std::string builder_line = gui->builder_page().preview().label();
    // The Development profile at start: core plans as curl, development as gcc.
    ASSERT_TRUE(wait_for([&] { return text_of(builder_line) == "Selected 4: 3 to install, 2 to upgrade, 3 pulled in" +
                                                                    SEP + "28.8 MB to download" + SEP +
                                                                    "95.3 MB of disk space"; }))
        << text_of(builder_line);
    EXPECT_EQ(asked("--modules"), (std::vector<std::string>{"--preview --modules core,development,python,node"}));
    // Unticked from the last to the first but one, then ticked back out of order.
    const std::string modules = gui->builder_page().frame() + ".modules.";
    for (const char* key : {"node", "python", "development"}) call({modules + key, "invoke"});
    ASSERT_TRUE(wait_for([&] { return text_of(builder_line).starts_with("Selected 1: 0 to install, 2 to upgrade"); }))
        << text_of(builder_line);
    call({modules + "media", "invoke"});
    call({modules + "development", "invoke"});
    // Three questions in all: the profile at start, core alone, and this selection. The three
    // unticks made one question between them, and so did the two ticks.
    ASSERT_TRUE(wait_for([&] { return asked("--modules").size() == 3; }));
    EXPECT_EQ(asked("--modules").back(), "--preview --modules core,development,media");
    for (const char* key : {"core", "development", "media"}) call({modules + key, "invoke"});
    EXPECT_EQ(text_of(builder_line), "");
}

TEST_F(Previews, LinesStayWholeAtTheDefaultAndTheSmallestSize) {
    open_and_scan();
    const std::string builder_line = gui->builder_page().preview().label();
    for (const auto& [ticks, text] : {std::pair{std::vector<std::string>{"curl", "gcc"}, CURL_AND_GCC},
                                      std::pair{std::vector<std::string>{"vlc"}, REMOVAL}}) {
        call({page().clear_button(), "invoke"});
        for (const auto& name : ticks) tick(name);
        ASSERT_TRUE(wait_for([&] { return text_of(line()) == text; })) << text_of(line());
        // The details pane below the grid as well.
        call({"event", "generate", cell(1, 1), "<ButtonPress-1>"});
        for (const char* size : {"1040x790", "900x680"}) {
            call({"wm", "geometry", ".", size});
            // A notebook maps only the selected tab, so each page has to be selected, and update
            // run, before its label can be measured.
            call({gui->notebook(), "select", page().frame()});
            call({"update"});
            EXPECT_TRUE(whole(line(), page().frame())) << size << " " << text;
            call({gui->notebook(), "select", gui->builder_page().frame()});
            call({"update"});
            // An empty label would pass the size checks without showing anything.
            ASSERT_FALSE(text_of(builder_line).empty());
            EXPECT_TRUE(whole(builder_line, gui->builder_page().frame())) << size;
        }
    }
}

TEST_F(Previews, ARestartShowsInTheHeaderAndTheSummary) {
    const std::string restart = tmp / "restart";
    ScopedEnv restart_env("TARNWICK_TEST_RESTART", restart);
    const std::string counts = "Current 1" + SEP + "Updates 2" + SEP + "Not installed 4" + SEP + "Unavailable 0";
    // The first case has two reasons and the summary quotes only the first. The last has none,
    // which must take the notice and the warning colour away again after the earlier cases.
    const struct {
        const char* lines;
        std::string detail;
        std::string summary;
        const char* colour;
    } cases[] = {
        {"RESTART\tkernel 6.1.0-28-amd64 is installed, 6.1.0-26-amd64 is running\nRESTART\trequested by libc6\n",
         "restart required",
         counts + SEP + "Restart required (kernel 6.1.0-28-amd64 is installed, 6.1.0-26-amd64 is running)",
         palette::WARNING},
        {"RESTART\trequested by a package\n", "restart required", counts + SEP + "Restart required (requested by a package)",
         palette::WARNING},
        {"", "inventory current", counts, palette::TEXT_SUB},
    };
    bool opened = false;
    for (const auto& c : cases) {
        spit(restart, c.lines);
        if (!opened) {
            open_and_scan();
            opened = true;
        } else {
            call({page().refresh_button(), "invoke"});
            // The summary is awaited before READY, because the header may still say READY from the
            // scan before; waiting for that alone could end before the new report is in.
            ASSERT_TRUE(wait_for([&] { return text_of(page().summary()) == c.summary; })) << text_of(page().summary());
            ASSERT_TRUE(wait_for([&] { return text_of(gui->header().label()) == "READY"; }));
        }
        EXPECT_EQ(text_of(page().summary()), c.summary);
        EXPECT_EQ(text_of(gui->header().detail()), c.detail);
        EXPECT_EQ(call({gui->header().detail(), "cget", "-foreground"}), c.colour) << c.detail;
    }
}
