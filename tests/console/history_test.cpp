/*
 * Checks how the text printed by the engine's --history becomes a list of runs, and how one
 * package's change of version is worded. The first test feeds whole texts to read_history and
 * compares the complete result, so a wrong field, order or owner of a package fails it. The second
 * gives version_change packages built by hand. No window or engine is needed.
 */
#include "discovery/history.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Neither line ends in a newline, so each case adds its own and one can leave out the last.
const std::string RUN_NEW = "RUN\t2026-12-03 07:15:00\t2026-12-03 07:15:02\talice (1000)\tTarnwick: --modules core\t2\t1\t0\tok";
const std::string RUN_OLD = "RUN\t2026-11-02 09:14:03\t(none)\t(none)\tapt purge x\t0\t0\t1\terror: no end recorded";

// What RUN_NEW must read as, with the packages a case expects. The reader keeps "(none)" as text,
// as old_run shows.
HistoryRun new_run(std::vector<HistoryPackage> packages) {
    return {"2026-12-03 07:15:00", "2026-12-03 07:15:02", "alice (1000)", "Tarnwick: --modules core", 2, 1, 0, "ok",
            std::move(packages)};
}
HistoryRun old_run(std::vector<HistoryPackage> packages) {
    return {"2026-11-02 09:14:03", "(none)", "(none)", "apt purge x", 0, 0, 1, "error: no end recorded",
            std::move(packages)};
}

}  // namespace

TEST(HistoryReading, RunsKeepTheirOrderAndTheirOwnPackages) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<HistoryRun> runs;
    };
    const HistoryPackage wget{"install", "wget", "(none)", "1.21.3-1"};
    const HistoryPackage curl{"upgrade", "curl", "7.88.1-10", "7.88.1-11"};
    const HistoryPackage x{"purge", "x", "1.0", "(none)"};
    // A trailing tab counts as one more, empty field, so the PKG line ending in a tab is dropped
    // and wget appears once.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"two runs with packages",
         RUN_NEW + "\nPKG\tinstall\twget\t(none)\t1.21.3-1\nPKG\tupgrade\tcurl\t7.88.1-10\t7.88.1-11\n" + RUN_OLD +
             "\nPKG\tpurge\tx\t1.0\t(none)\n",
         {new_run({wget, curl}), old_run({x})}},
        {"no final newline, a run without packages", RUN_NEW + "\n" + RUN_OLD, {new_run({}), old_run({})}},
        {"a package line before any run belongs to none", "PKG\tinstall\twget\t(none)\t1\n" + RUN_OLD,
         {old_run({})}},
        {"a run with a field too few is skipped, and so are its packages",
         "RUN\ta\tb\tc\td\t1\t2\t3\n" "PKG\tinstall\twget\t(none)\t1\n" + RUN_OLD, {old_run({})}},
        {"a run whose count is no number is skipped",
         "RUN\ta\tb\tc\td\t1\t-2\t3\tok\nRUN\ta\tb\tc\td\t1\t\t3\tok\n" + RUN_OLD, {old_run({})}},
        {"a package line of the wrong width, and unknown lines, are skipped",
         RUN_NEW + "\nPKG\tinstall\twget\nSOMETHING\telse\nPKG\tinstall\twget\t(none)\t1.21.3-1\t\n" +
             "PKG\tinstall\twget\t(none)\t1.21.3-1\n",
         {new_run({wget})}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_history(c.text), c.runs) << c.what;
}

TEST(HistoryReading, VersionChangeShowsWhatTheActionDid) {
    struct Case {
        HistoryPackage package;
        std::string shown;
    };
    // A "(none)" side vanishes while the arrow keeps its place; with both sides missing the arrow
    // goes too.
    const std::vector<Case> cases = {
        {{"upgrade", "a", "1.0", "2.0"}, "1.0 \u2192 2.0"},
        {{"install", "a", "(none)", "1:2.0-1"}, "\u2192 1:2.0-1"},
        {{"remove", "a", "1.0", "(none)"}, "1.0 \u2192"},
        {{"reinstall", "a", "1.0", "1.0"}, "1.0 \u2192 1.0"},
        {{"install", "a", "(none)", "(none)"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(version_change(c.package), c.shown) << c.package.action;
}
