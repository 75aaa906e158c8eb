/*
 * Feeds short tab-separated report texts to the two readers and compares what they return with the
 * expected records, counts, security names, LISTS number and restart reasons. Several tests put a
 * tail of other lines after fixed records, to show that the tail adds its own data and leaves the
 * records alone. The rules under test are strict: tags and field counts must match exactly, and a
 * line that does not fit is skipped while reading goes on.
 */
#include "discovery/report.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Makes a record of six fields without a line end, so that each case can put its own boundary
// after it.
std::string line(const std::string& module, const std::string& package, const std::string& state,
                 const std::string& installed = "1.0", const std::string& candidate = "1.0") {
    return "PACKAGE\t" + module + "\t" + package + "\t" + state + "\t" + installed + "\t" + candidate;
}

struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> packages;  // records, in order
    std::map<std::string, long> counts;
};

// The reader reports the four named states even at 0, so every expected map has to hold them. The
// last argument adds further states: with BROKEN 1 and "CURRENT " 1 the map has six entries.
std::map<std::string, long> counts(long current, long update, long missing, long unavailable,
                                   std::map<std::string, long> others = {}) {
    others["CURRENT"] = current;
    others["UPDATE_AVAILABLE"] = update;
    others["NOT_INSTALLED"] = missing;
    others["UNAVAILABLE"] = unavailable;
    return others;
}

}  // namespace

TEST(ReadPackageRecords, Cases) {
    const std::string a = line("core", "git", "CURRENT");
    const std::string b = line("core", "curl", "UPDATE_AVAILABLE");
    const std::string c = line("media", "gimp", "NOT_INSTALLED");
    const std::string d = line("privacy", "tor", "UNAVAILABLE");
    // A record needs exactly six fields, so a trailing TAB, which makes a seventh, drops the line.
    // A repeated name is neither stored nor counted again: git comes first as UPDATE_AVAILABLE,
    // and its later CURRENT leaves that count at 0. Two empty names are duplicates in the same
    // way. States are not checked or trimmed, so "CURRENT " is counted under its own key.
    const Case cases[] = {
        {"empty text", "", {}, counts(0, 0, 0, 0)},
        {"only other lines", "Tarnwick status\n\n   \nSUMMARY\tx\n", {}, counts(0, 0, 0, 0)},
        {"all four states, LF", a + "\n" + b + "\n" + c + "\n" + d + "\n", {"git", "curl", "gimp", "tor"},
         counts(1, 1, 1, 1)},
        {"CR LF line ends", a + "\r\n" + b + "\r\n" + c + "\r\n" + d, {"git", "curl", "gimp", "tor"},
         counts(1, 1, 1, 1)},
        {"CR line ends", a + "\r" + b + "\r" + c + "\r" + d + "\r", {"git", "curl", "gimp", "tor"},
         counts(1, 1, 1, 1)},
        {"records between other lines", "heading\n" + a + "\nservice apache2: active\n" + b, {"git", "curl"},
         counts(1, 1, 0, 0)},
        {"trailing TAB gives seven fields", a + "\t\n" + b, {"curl"}, counts(0, 1, 0, 0)},
        {"five fields", "PACKAGE\tcore\tgit\tCURRENT\t1.0\n" + b, {"curl"}, counts(0, 1, 0, 0)},
        {"tag case and spaces", "package\tcore\tx\tCURRENT\t1\t1\n PACKAGE\tcore\ty\tCURRENT\t1\t1\n"
                                "PACKAGE \tcore\tz\tCURRENT\t1\t1",
         {}, counts(0, 0, 0, 0)},
        {"first record per name wins", line("core", "git", "UPDATE_AVAILABLE") + "\n" +
                                           line("development", "git", "CURRENT") + "\n" + c,
         {"git", "gimp"}, counts(0, 1, 1, 0)},
        {"unknown state and CURRENT with a space", line("x", "a", "BROKEN") + "\n" + line("x", "b", "CURRENT "),
         {"a", "b"}, counts(0, 0, 0, 0, {{"BROKEN", 1}, {"CURRENT ", 1}})},
        {"empty package names are records too", line("x", "", "CURRENT") + "\n" + line("y", "", "UNAVAILABLE"),
         {""}, counts(1, 0, 0, 0)},
        {"no boundary at the end", a, {"git"}, counts(1, 0, 0, 0)},
    };
    for (const auto& k : cases) {
        const PackageReport r = read_package_records(k.text);
        std::vector<std::string> names;
        for (const auto& rec : r.records) names.push_back(rec.package);
        EXPECT_EQ(names, k.packages) << k.what;
        EXPECT_EQ(r.counts, k.counts) << k.what;
    }
}

TEST(ReadPackageRecords, FieldsAreTakenAsTheyStand) {
    // The two TABs in a row enclose an empty installed version, which still counts as a field.
    // Spaces and characters that mean something to Tcl must come through unchanged.
    const auto r = read_package_records("PACKAGE\t web \tname with space\tNOT_INSTALLED\t\t[exec x] $y {\n");
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0], (PackageRecord{" web ", "name with space", "NOT_INSTALLED", "", "[exec x] $y {"}));
}

TEST(ReadPackageRecords, EveryLineBoundaryCutsARecord) {
    // Some boundaries are longer than one byte, so the reader has to match the whole sequence and
    // leave none of it in the fields beside it.
    const std::string boundaries[] = {"\n", "\v", "\f", "\r", "\x1c", "\x1d", "\x1e",
                                      "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
    for (const auto& sep : boundaries) {
        // Inside the module field: neither piece is a record.
        auto cut = read_package_records("PACKAGE\tco" + sep + "re\tgit\tCURRENT\t1\t2");
        // The cut leaves the tag and "co" on one side, and five fields without the tag on the
        // other.
        EXPECT_TRUE(cut.records.empty()) << testing::PrintToString(sep);
        // Inside the candidate field: the candidate ends before the boundary.
        auto tail = read_package_records("PACKAGE\tcore\tgit\tCURRENT\t1\t2.0" + sep + "tail");
        ASSERT_EQ(tail.records.size(), 1u) << testing::PrintToString(sep);
        EXPECT_EQ(tail.records[0].candidate, "2.0");
        // Between two records.
        auto two = read_package_records(line("a", "x", "CURRENT") + sep + line("b", "y", "CURRENT"));
        // The names differ, as a second record of the same name would be dropped and look like a
        // missed boundary.
        EXPECT_EQ(two.records.size(), 2u) << testing::PrintToString(sep);
    }
    // TAB and the unit separator are no boundaries.
    auto us = read_package_records("PACKAGE\tcore\tgit\tCURRENT\t1\t2\x1f" "3");
    ASSERT_EQ(us.records.size(), 1u);
    // Written as two literals because a hex escape takes in every hex digit that follows, so the 3
    // would become part of it.
    EXPECT_EQ(us.records[0].candidate, "2\x1f" "3");
}

TEST(ReadPackageRecords, SecurityAndListsLinesAfterTheRecords) {
    const std::string records = "PACKAGE\tcore\tcurl\tUPDATE_AVAILABLE\t1\t2\n"
                                "PACKAGE\tsystem\tlibssl3\tUPDATE_AVAILABLE\t3\t4\n";
    struct Case {
        const char* what;
        std::string tail;
        std::set<std::string, std::less<>> security;
        // No value means that no valid LISTS line was found, which differs from the number 0.
        std::optional<long long> lists;
    };
    // The first valid LISTS line wins, not simply the first: -5, 1e9, an empty field and 12 with a
    // trailing space are passed over until 300.
    const Case cases[] = {
        {"as the engine prints them", "SECURITY\tlibssl3\nLISTS\t1765880000\nSUMMARY\tpackages=2\n", {"libssl3"},
         1765880000},
        {"none", "SUMMARY\tpackages=2\n", {}, std::nullopt},
        {"the first LISTS line counts", "LISTS\t100\nLISTS\t200\n", {}, 100},
        {"a LISTS line that is no number", "LISTS\t-5\nLISTS\t1e9\nLISTS\t\nLISTS\t12 \nLISTS\t300\n", {}, 300},
        {"a LISTS line of three fields", "LISTS\t100\tx\n", {}, std::nullopt},
        {"CR LF line ends", "SECURITY\tcurl\r\nLISTS\t7\r\n", {"curl"}, 7},
        {"tags are exact", "security\tcurl\nSECURITY \tcurl\nlists\t5\n", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_package_records(records + c.tail);
        EXPECT_EQ(r.security, c.security) << c.what;
        EXPECT_EQ(r.lists, c.lists) << c.what;
        // The records and their counts are read as they always were.
        ASSERT_EQ(r.records.size(), 2u) << c.what;
        EXPECT_EQ(r.counts, counts(0, 2, 0, 0)) << c.what;
        // The second record is libssl3, so the answer must follow the SECURITY lines and not the
        // state: with only curl named it is false, though libssl3 is an update too.
        EXPECT_EQ(r.security_update(r.records[1]), c.security.count("libssl3") == 1) << c.what;
    }
}

TEST(ReadPackageRecords, RestartLines) {
    const std::string records = "PACKAGE\tcore\tcurl\tCURRENT\t1\t1\n";
    struct Case {
        const char* what;
        std::string tail;
        std::vector<std::string> restart;
    };
    const Case cases[] = {
        {"none", "SUMMARY\tpackages=1\n", {}},
        {"in report order, spaces kept", "RESTART\tkernel 6.1.0-30 is newer than the running one\nRESTART\tlibc6\n",
         {"kernel 6.1.0-30 is newer than the running one", "libc6"}},
        {"an empty reason is none", "RESTART\t\n", {}},
        {"three fields are no RESTART line", "RESTART\ta\tb\n", {}},
        {"the tag is exact", "restart\tkernel\n RESTART\tkernel\n", {}},
        {"CR LF line ends", "RESTART\tdbus\r\n", {"dbus"}},
    };
    for (const auto& c : cases) {
        const auto r = read_package_records(records + c.tail);
        EXPECT_EQ(r.restart, c.restart) << c.what;
        ASSERT_EQ(r.records.size(), 1u) << c.what;
    }
}

TEST(ReadRestartReasons, LinesAfterTheRecordsInTheirOrder) {
    const std::string records = line("core", "git", "CURRENT") + "\n" + line("core", "curl", "UPDATE_AVAILABLE") + "\n";
    // Other lines may stand between the reasons, as LISTS does here, and the end of the text
    // closes the last one. A bare RESTART without a TAB has no reason field and gives none.
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> reasons;
    } cases[] = {
        {"none", records, {}},
        {"one", records + "RESTART\trequested by a package\n", {"requested by a package"}},
        {"two, in order, the last without a line end",
         records + "RESTART\tkernel 6.1.0-28-amd64 is installed, 6.1.0-26-amd64 is running\n"
                   "LISTS\t1700000000\nRESTART\trequested by libc6, dbus",
         {"kernel 6.1.0-28-amd64 is installed, 6.1.0-26-amd64 is running", "requested by libc6, dbus"}},
        {"CR LF line ends", records + "RESTART\trequested by linux-image-amd64\r\n", {"requested by linux-image-amd64"}},
        {"no reason, a third field, another tag's case, a leading space",
         records + "RESTART\t\nRESTART\ta\tb\nrestart\tc\n RESTART\td\nRESTART\n", {}},
    };
    for (const auto& c : cases) {
        // Takes the whole report text and not a PackageReport, so the same text goes through both
        // readers here.
        EXPECT_EQ(read_restart_reasons(c.text), c.reasons) << c.what;
        // The records read as they do without the lines.
        const PackageReport report = read_package_records(c.text);
        ASSERT_EQ(report.records.size(), 2u) << c.what;
        EXPECT_EQ(report.records[1].package, "curl") << c.what;
        EXPECT_EQ(report.count("UPDATE_AVAILABLE"), 1) << c.what;
    }
}
