// The project's own engine on this machine, read the way the console reads it.
#include "discovery/report.hpp"
#include "common/status_run.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

using namespace tarnwick;

TEST(RealEngine, ReportIsReadWithoutSkippedLinesAndWithTheEnginesCounts) {
    std::setlocale(LC_ALL, "C.UTF-8");
    StatusResult r = status_run(std::string(PROJECT_ROOT) + "/tarnwick.sh");
    ASSERT_EQ(r.returncode, 0) << r.stderr_text;
    const PackageReport report = read_package_records(r.stdout_text);

    std::istringstream lines(r.stdout_text);
    size_t record_lines = 0;
    std::map<std::string, long> engine_counts;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("PACKAGE\t", 0) == 0) {
            ++record_lines;
        } else if (line.rfind("SUMMARY\t", 0) == 0) {
            std::istringstream fields(line);
            for (std::string f; std::getline(fields, f, '\t');)
                if (auto eq = f.find('='); eq != std::string::npos) engine_counts[f.substr(0, eq)] = std::stol(f.substr(eq + 1));
        } else if (line.rfind("SECURITY\t", 0) != 0 && line.rfind("LISTS\t", 0) != 0) {
            // SECURITY and LISTS lines follow the records; the reader skips them.
            ADD_FAILURE() << "a line that is neither a record, a SECURITY or LISTS line nor the summary: " << line;
        }
    }
    EXPECT_GT(record_lines, 50u);
    EXPECT_EQ(report.records.size(), record_lines);  // no record line skipped or merged
    EXPECT_EQ(static_cast<long>(report.records.size()), engine_counts["packages"]);
    // The engine counts the four states of the format, HELD, PHASED and
    // BROKEN; the console counts the same packages under each, HELD among
    // them on a machine that holds a package back, and finds no state the
    // engine did not count.
    for (const char* state : {"CURRENT", "UPDATE_AVAILABLE", "NOT_INSTALLED", "UNAVAILABLE", "HELD", "PHASED", "BROKEN"}) {
        ASSERT_EQ(engine_counts.count(state), 1u) << state << " is missing from the engine's summary";
        EXPECT_EQ(report.count(state), engine_counts[state]) << state;
    }
    for (const auto& [state, n] : report.counts)
        EXPECT_TRUE(engine_counts.count(state) && state != "packages") << "a state the engine does not count: " << state;
}
