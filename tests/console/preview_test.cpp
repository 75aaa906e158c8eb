// The line a page shows for the engine's plan of a run.
#include "common/preview.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// One line of the plan. The versions are fixed because the preview shows none of them; the last
// field says whether the user asked for the package ("requested") or apt added it ("pulled").
std::string change(const std::string& action, const std::string& name, const std::string& origin) {
    return "CHANGE\t" + action + "\t" + name + "\t1.0\t2.0\t" + origin + "\n";
}

// Argument order is exit status, standard output, standard error; a failed run takes its reason
// from the last.
StatusResult ran(int status, std::string out, std::string err = "") { return {status, std::move(out), std::move(err)}; }

}  // namespace

// The cases fix an order of precedence. A STOP line wins over everything, then a removal, both
// whatever the exit status. After these comes the plan with its counts, and "No preview" is left
// for a failed run without a usable plan. In the failing cases that still show a plan there is a
// SIZE line; CHANGE lines alone, or FAIL lines alone, do not save a failed run.
TEST(PreviewText, CountsSizesWarningsAndFailures) {
    // Counts as 2 to install, 2 to upgrade and 2 pulled in: a pulled package is counted under its
    // action and once more as pulled, so the three numbers do not add up to the packages.
    const std::string two_pulled = change("install", "gcc", "requested") + change("install", "cpp", "pulled") +
                                   change("upgrade", "curl", "requested") + change("upgrade", "libcurl4", "pulled");
    // The ticked number is shown as given and never worked out from the plan, as the case with 7
    // ticked and a single CHANGE line shows. SIZE holds the download and then the change in disk
    // space, where a negative value means space freed: -2048 becomes "2.0 kB freed". Lines with a
    // wrong field count, an unknown action or a lower-case tag count nothing. The reason for a
    // failure is the first line of standard error that is not blank, without the spaces around it.
    const struct {
        const char* what;
        size_t ticked;
        StatusResult run;
        std::string text;
        bool warning;
    } cases[] = {
        {"installs, upgrades and what they pull in", 2, ran(0, two_pulled + "SKIP\tgimp\theld\nSIZE\t28815724\t95312000\n"),
         "Selected 2: 2 to install, 2 to upgrade, 2 pulled in   \u2022   28.8 MB to download   \u2022   95.3 MB of disk space",
         false},
        {"space freed, nothing to download, kB", 1, ran(0, change("upgrade", "tzdata", "requested") + "SIZE\t0\t-2048\n"),
         "Selected 1: 0 to install, 1 to upgrade, 0 pulled in   \u2022   0.0 kB to download   \u2022   2.0 kB freed", false},
        {"gigabytes, the ticked rows counted as given", 7,
         ran(0, change("install", "texlive-full", "requested") + "SIZE\t2345678901\t5000000000\n"),
         "Selected 7: 1 to install, 0 to upgrade, 0 pulled in   \u2022   2.3 GB to download   \u2022   5.0 GB of disk space",
         false},
        {"no SIZE line: the counts alone", 1, ran(0, change("install", "gcc", "requested")),
         "Selected 1: 1 to install, 0 to upgrade, 0 pulled in", false},
        {"a SIZE line that is no pair of numbers is passed over", 1,
         ran(0, "SIZE\tmany\t1\nSIZE\t-5\t1\nSIZE\t12\nSIZE\t1500\t3000\n"),
         "Selected 1: 0 to install, 0 to upgrade, 0 pulled in   \u2022   1.5 kB to download   \u2022   3.0 kB of disk space",
         false},
        {"lines of other forms count nothing", 1,
         ran(0, "CHANGE\tinstall\tgcc\t1.0\t2.0\nCHANGE\tdowngrade\tx\t2\t1\trequested\nchange\tinstall\ty\t1\t2\tpulled\n"
                "CHANGE\tinstall\tz\t1\t2\tpulled\textra\n"),
         "Selected 1: 0 to install, 0 to upgrade, 0 pulled in", false},
        {"apt would remove", 3,
         ran(0, change("install", "vlc", "requested") + change("remove", "pulseaudio", "pulled") +
                    change("remove", "pipewire-alsa", "pulled") + "SIZE\t1200\t0\n"),
         "apt would remove pulseaudio, pipewire-alsa: this run never removes packages", true},
        {"a stop outweighs a removal, the first stop is told", 2,
         ran(0, change("remove", "pulseaudio", "pulled") + "STOP\tdpkg was interrupted\nSTOP\tsecond\n"),
         "dpkg was interrupted", true},
        {"a stop told by a run that ends with a failure", 1, ran(1, "STOP\tthe repair needs a removal\n", "stopped\n"),
         "the repair needs a removal", true},
        {"a failed preview says why", 1, ran(100, two_pulled, "\n  E: apt-get could not simulate the run  \nmore\n"),
         "No preview: E: apt-get could not simulate the run", true},
        {"a failed preview that said nothing", 1, ran(1, ""), "No preview: unknown error", true},
        // As the engine ends when apt would remove packages or cannot install
        // some: with a failure, after its plan.
        {"apt would remove, told by a preview that ends with a failure", 2,
         ran(1, change("install", "vlc", "requested") + change("remove", "pulseaudio", "pulled") + "SIZE\t1200\t0\n",
             "tarnwick: apt would remove packages\n"),
         "apt would remove pulseaudio: this run never removes packages", true},
        {"names apt cannot install end the plan, in the warning colour", 2,
         ran(1, "SKIP\twget\talready current\nFAIL\tnpm\tUnable to correct problems.\nFAIL\tyarnpkg\tbroken\n" +
                    change("install", "nodejs", "requested") + "SIZE\t2000\t8000\n"),
         "Selected 2: 1 to install, 0 to upgrade, 0 pulled in   \u2022   2.0 kB to download   \u2022   8.0 kB of disk space"
         "   \u2022   apt cannot install npm, yarnpkg",
         true},
        {"a failure without a plan is no plan, whatever lines came before", 1,
         ran(1, "FAIL\tnpm\tbroken\n", "tarnwick: apt-cache could not show the versions\n"),
         "No preview: tarnwick: apt-cache could not show the versions", true},
    };
    for (const auto& c : cases) {
        const PreviewText shown = preview_text(c.ticked, c.run);
        EXPECT_EQ(shown.text, c.text) << c.what;
        // The flag is checked apart from the text, because a plan can show its usual counts and
        // still be a warning, as when apt cannot install some of the names.
        EXPECT_EQ(shown.warning, c.warning) << c.what;
    }
}
