// What the engine tells of one package, and how the details pane words it.
#include "discovery/package_info.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(PackageInfo, ReadsEveryField) {
    // Repeated Description and Reason lines are joined with newlines in their order. An empty
    // Description line therefore becomes a blank line, and leading spaces stay. Unknown keys and
    // lines without a tab are passed over.
    const PackageInfo info = read_package_info(
        "Package\tcurl\n"
        "Summary\tcommand line tool\n"
        "Description\tfirst line\n"
        "Description\t\n"
        "Description\t  indented, after a blank line\n"
        "Section\tweb\n"
        "Homepage\thttps://curl.se/\n"
        "Download-Size\t315724\n"
        "Installed-Size\t512000\n"
        "Origin\tbookworm-security\n"
        "Reason\tdpkg left it half-configured\n"
        "Reason\tDepends: libc6 (>= 2.36) but it is not installed\n"
        "Unknown\tskipped\n"
        "no tab here\n");
    EXPECT_EQ(info.package, "curl");
    EXPECT_EQ(info.summary, "command line tool");
    EXPECT_EQ(info.description, "first line\n\n  indented, after a blank line");
    EXPECT_EQ(info.section, "web");
    EXPECT_EQ(info.homepage, "https://curl.se/");
    EXPECT_EQ(info.download_size, 315724);
    EXPECT_EQ(info.installed_size, 512000);
    EXPECT_EQ(info.origin, "bookworm-security");
    EXPECT_EQ(info.reason, "dpkg left it half-configured\nDepends: libc6 (>= 2.36) but it is not installed");
}

TEST(PackageInfo, SizesThatAreNoNumberAreLeftOut) {
    // The whole value must be digits that fit the number type: "12kB" is not read as 12, and the
    // last one is too large. The line after it is still read, so one bad size costs only itself.
    for (const char* size : {"", "12kB", "-5", "1e6", " 12", "99999999999999999999999"}) {
        const PackageInfo info = read_package_info(std::string("Download-Size\t") + size + "\nInstalled-Size\t7\n");
        EXPECT_FALSE(info.download_size.has_value()) << size;
        EXPECT_EQ(info.installed_size, 7);
    }
}

TEST(PackageInfo, SizesInBaseThousandWithOneDecimal) {
    // Halves round up: 49 bytes are 0.0 kB and 50 are 0.1 kB. 999950 would round to 1000.0 kB and
    // so moves on to 1.0 MB. kB is the smallest unit and GB the largest, which is why 5000.0 GB
    // stays as it is.
    const std::pair<long long, const char*> cases[] = {
        {0, "0.0 kB"},
        {49, "0.0 kB"},
        {50, "0.1 kB"},
        {999, "1.0 kB"},
        {315724, "315.7 kB"},
        {999949, "999.9 kB"},
        {999950, "1.0 MB"},  // rounded first, then the unit chosen
        {1500000, "1.5 MB"},
        {19500000, "19.5 MB"},
        {999950000, "1.0 GB"},
        {2500000000, "2.5 GB"},
        {5000000000000, "5000.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(PackageInfo, FactsLineLeavesOutWhatDoesNotApply) {
    PackageInfo all;
    all.download_size = 315724;
    all.installed_size = 512000;
    all.origin = "bookworm-security";
    all.homepage = "https://curl.se/";
    EXPECT_EQ(facts_line(all),
              "Download 315.7 kB   \u2022   Installed 512.0 kB   \u2022   From bookworm-security   \u2022   "
              "https://curl.se/");
    PackageInfo some;
    // Zero is a known size and is shown, unlike the download size, which is not set here.
    // Separators stand only between the facts present, so an empty PackageInfo gives an empty
    // line.
    some.installed_size = 0;
    some.homepage = "https://example.org/";
    EXPECT_EQ(facts_line(some), "Installed 0.0 kB   \u2022   https://example.org/");
    EXPECT_EQ(facts_line(PackageInfo{}), "");
}
