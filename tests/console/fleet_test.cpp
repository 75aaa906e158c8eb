// The Fleet page's logic without a display: hosts' rows and their Status,
// the counts line, the view, the CSV, and Ansible's inputs and command lines.
#include "fleet/ansible_cli.hpp"
#include "fleet/hosts.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tarnwick;

namespace {

// A fixed time, in seconds, passed in as both the scan time and the current time, so that ages
// come out the same on every run.
constexpr long long NOW = 1'800'000'000;

// Builds one tab-separated PACKAGE line. The closing newline lets callers join records with + and
// append SECURITY, LISTS or RESTART lines to form a whole report.
std::string rec(const std::string& package, const std::string& state) {
    return "PACKAGE\tcore\t" + package + "\t" + state + "\t1\t2\n";
}

// Goes through read_package_records rather than filling a HostRow by hand, so the tests that use
// it also depend on the record format being parsed.
HostRow reported(const std::string& host, const std::string& report) {
    return host_from_report(host, read_package_records(report), NOW);
}

}  // namespace

// The mixed reports fix the order of the rules: broken, then security, then updates, then restart,
// then up to date. A new status needs a case that pairs it with its neighbours.
TEST(FleetHosts, StatusIsTheFirstRuleThatHolds) {
    struct Case {
        const char* what;
        HostRow row;
        std::string status;
    };
    const std::string upd = rec("curl", "UPDATE_AVAILABLE");
    // The SECURITY line names a package that the record before it already lists as an update, so
    // this is one update that is also a security one.
    const std::string sec = rec("libssl3", "UPDATE_AVAILABLE") + "SECURITY\tlibssl3\n";
    const std::string broken = rec("vim", "BROKEN");
    const std::string restart = "RESTART\tkernel 6.1.0-30\nRESTART\tlibc6\n";
    // The failure message starts with an empty line and has padded text, so the Status must skip
    // blank lines and trim spaces. A default HostRow has an empty Status, which keeps a host that
    // was never scanned apart from one that is up to date.
    const Case cases[] = {
        {"nothing to do", reported("a", rec("git", "CURRENT") + rec("gimp", "NOT_INSTALLED")), "Up to date"},
        {"held and phased are no updates", reported("a", rec("zip", "HELD") + rec("x", "PHASED")), "Up to date"},
        {"an update", reported("a", upd), "Updates"},
        {"a security update beats an update", reported("a", upd + sec), "Security updates"},
        {"broken beats security", reported("a", sec + broken), "Broken packages"},
        {"a restart alone", reported("a", rec("git", "CURRENT") + restart), "Restart required"},
        {"updates beat a restart", reported("a", upd + restart), "Updates"},
        {"unreachable", host_unreachable("a", "ssh: connect to host a port 22: No route to host", NOW), "Unreachable"},
        {"failed: the first line", host_failed("a", "\n  apt knows no package lists  \nrun --refresh-lists\n", NOW),
         "Failed: apt knows no package lists"},
        {"failed without a message", host_failed("a", "", NOW), "Failed"},
        {"not scanned yet", HostRow{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(status_text(c.row), c.status) << c.what;
}

TEST(FleetHosts, ColumnsCountTheReport) {
    // The LISTS value is a time in seconds, here three days of 86400 before NOW, which column 8
    // must turn into "3 days ago".
    const HostRow row = reported("lab-1", rec("curl", "UPDATE_AVAILABLE") + rec("libssl3", "UPDATE_AVAILABLE") +
                                              rec("zip", "HELD") + rec("x", "PHASED") + rec("y", "PHASED") +
                                              rec("vim", "BROKEN") + rec("gimp", "NOT_INSTALLED") +
                                              "SECURITY\tlibssl3\nLISTS\t" + std::to_string(NOW - 3 * 86400) +
                                              "\nRESTART\tkernel 6.1.0-30\nRESTART\tlibc6\n");
    // The values follow the column order: host, status, six counts, lists, restart and scan time
    // at index 10. The indexes below break if a column is inserted or moved.
    const auto v = shown_values(row, NOW);
    EXPECT_EQ(v[0], "lab-1");
    EXPECT_EQ(v[1], "Broken packages");
    // Updates counts the security one too.
    EXPECT_EQ(std::vector<std::string>(v.begin() + 2, v.begin() + 8),
              (std::vector<std::string>{"2", "1", "1", "2", "1", "1"}));
    EXPECT_EQ(v[8], "3 days ago");
    // The report gives two restart reasons and the column shows the first.
    EXPECT_EQ(v[9], "kernel 6.1.0-30");
    // Checks only that a scan time is there, so its format may change without touching this test.
    EXPECT_FALSE(v[10].empty());

    // A host without a report shows no counts; one without a LISTS line an unknown age.
    const auto lost = shown_values(host_unreachable("b", "no route", NOW), NOW);
    // Empty is not the same as "0": the counts, the lists and the restart reason are unknown here.
    // Host, status and scan time lie outside the loop because they can still be filled.
    for (size_t c = 2; c < 10; ++c) EXPECT_EQ(lost[c], "") << c;
    EXPECT_EQ(shown_values(reported("c", rec("git", "CURRENT")), NOW)[8], "unknown");
}

TEST(FleetHosts, CountsLine) {
    const HostRow up = reported("u", rec("git", "CURRENT"));
    const HostRow sec = reported("s", rec("l", "UPDATE_AVAILABLE") + "SECURITY\tl\n");
    const HostRow upd = reported("p", rec("l", "UPDATE_AVAILABLE"));
    const HostRow broken = reported("b", rec("v", "BROKEN"));
    const HostRow restart = reported("r", "RESTART\tkernel\n");
    const HostRow lost = host_unreachable("x", "gone", NOW);
    const HostRow failed = host_failed("f", "boom", NOW);
    const std::string sep = "   \u2022   ";
    struct Case {
        std::vector<HostRow> rows;
        std::string line;
    };
    // Each host counts once, under its Status: sec has an update but is counted only as a security
    // one. Parts that would be zero are left out, unreachable and failed share one part, and an
    // unscanned host adds to the total alone.
    const Case cases[] = {
        {{}, "0 hosts"},
        {{HostRow{}}, "1 hosts"},
        {{up, up}, "2 hosts" + sep + "2 up to date"},
        {{lost, failed, up}, "3 hosts" + sep + "1 up to date" + sep + "2 unreachable or failed"},
        {{up, sec, upd, broken, restart, lost},
         "6 hosts" + sep + "1 up to date" + sep + "1 with security updates" + sep + "1 with updates" + sep +
             "1 broken" + sep + "1 need a restart" + sep + "1 unreachable or failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(fleet_counts(c.rows), c.line);
}

TEST(FleetHosts, ViewSearchesShowsAndSorts) {
    const std::vector<HostRow> rows{
        reported("web-2", rec("l", "UPDATE_AVAILABLE") + rec("m", "UPDATE_AVAILABLE")),
        reported("Web-1", rec("git", "CURRENT")),
        host_unreachable("db-1", "gone", NOW),
        reported("db-2", rec("l", "UPDATE_AVAILABLE")),
    };
    struct Case {
        const char* what;
        std::string typed;
        std::optional<HostStatus> show;
        HostOrder order;
        // The view holds indexes into rows, not copies, so rows keep their inventory positions
        // whatever is searched, shown or sorted.
        std::vector<size_t> view;
    };
    // C order compares bytes, so "Web-1" comes before "db-1" and "web-2", although the search
    // ignores case. Sorted down by updates, the rows with 2 and 1 lead, then the row with 0 and
    // the unreachable row without a count, in inventory order.
    const Case cases[] = {
        {"everything in inventory order", "", std::nullopt, {}, {0, 1, 2, 3}},
        {"search ignores case", "WEB", std::nullopt, {}, {0, 1}},
        {"show one status", "", HostStatus::updates, {}, {0, 3}},
        {"both narrow", "db", HostStatus::updates, {}, {3}},
        {"by host, C order", "", std::nullopt, {true, HostColumn::host, false}, {1, 2, 3, 0}},
        {"by status, rule order", "", std::nullopt, {true, HostColumn::status, false}, {2, 0, 3, 1}},
        {"by updates, down; equal keep their order", "", std::nullopt, {true, HostColumn::updates, true}, {0, 3, 1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(host_view(rows, c.typed, c.show, c.order), c.view) << c.what;

    // The first click on a column sorts up, a second on the same column turns it round, and a
    // click on another column starts upwards again.
    HostOrder o = clicked({}, HostColumn::updates);
    EXPECT_TRUE(o.sorted && !o.descending);
    o = clicked(o, HostColumn::updates);
    EXPECT_TRUE(o.descending);
    o = clicked(o, HostColumn::host);
    EXPECT_TRUE(o.column == HostColumn::host && !o.descending);
}

TEST(FleetHosts, CsvAfterRfc4180) {
    const std::vector<HostRow> rows{
        host_failed("lab,\"1\"", "apt knows no package lists\nrun --refresh-lists", NOW),
        reported("lab-2", rec("git", "CURRENT")),
    };
    // The view {1, 0} reverses the rows, so the CSV must follow the view and not the inventory.
    const std::string csv = fleet_csv(rows, {1, 0}, NOW);
    // One field more than the table has, as the failure message gets a field of its own beside the
    // Status word.
    const std::string header =
        "Host,Status,Failure,Updates,Security,Held,Phased,Broken,Not installed,Lists,Restart,Scanned\r\n";
    // ASSERT, because the substr below throws if the text is shorter than the header.
    ASSERT_EQ(csv.substr(0, header.size()), header);
    const std::string body = csv.substr(header.size());
    // Finds the end of the first record, since the lab-2 row has no line break inside a field. The
    // line break within the other row's message is a bare \n and stays as it is.
    const size_t first_end = body.find("\r\n");
    EXPECT_EQ(body.substr(0, body.find(',')), "lab-2");
    EXPECT_NE(body.substr(0, first_end).find(",Up to date,,0,0,0,0,0,0,unknown,,"), std::string::npos);
    const std::string second = body.substr(first_end + 2);
    // Quotes doubled, the field quoted; the Status word apart from the whole message.
    EXPECT_EQ(second.rfind("\"lab,\"\"1\"\"\",Failed,\"apt knows no package lists\nrun --refresh-lists\",,,,,,,,,", 0),
              0u)
        << second;
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
}

TEST(FleetAnsible, InventoryHosts) {
    const std::string listed = R"({
        "_meta": {"hostvars": {"r1": {"ansible_host": "/x"}}},
        "all": {"children": ["ungrouped", "lab", "web"]},
        "lab": {"hosts": ["r1", "r2"], "children": ["web"]},
        "web": {"hosts": ["w1", "r2"]},
        "ungrouped": {"hosts": ["solo"]}
    })";
    // Groups are walked from "all" in the order of their children, a group's own hosts before its
    // child groups. ungrouped gives solo, lab gives r1 and r2, and web adds w1, while the repeated
    // r2 is dropped.
    EXPECT_EQ(inventory_hosts(listed), (std::vector<std::string>{"solo", "r1", "r2", "w1"}));
    // A child group without an entry of its own is no error: the inventory is valid and simply has
    // no hosts.
    EXPECT_EQ(inventory_hosts(R"({"_meta": {"hostvars": {}}, "all": {"children": ["ungrouped"]}})"),
              std::vector<std::string>{});
    // In turn: no text, an array instead of an object, an object without "all", and broken JSON.
    // These throw, so that they can't pass for an inventory without hosts.
    for (const char* bad : {"", "[1, 2]", "{\"_meta\": {}}", "{unclosed"})
        EXPECT_THROW(inventory_hosts(bad), InventoryError) << bad;
}

TEST(FleetAnsible, InventorySourcesFromTheConfigDump) {
    EXPECT_EQ(inventory_sources("ANSIBLE_NOCOWS(default) = False\nDEFAULT_HOST_LIST(default) = ['/etc/ansible/hosts']\n"),
              "/etc/ansible/hosts");
    EXPECT_EQ(inventory_sources("DEFAULT_HOST_LIST(/home/a/ansible.cfg) = ['/home/a/lab.ini', '/home/a/more']\n"),
              "/home/a/lab.ini, /home/a/more");
    // The setting's name must match whole: a longer name that begins the same is another setting,
    // and the result is then empty.
    EXPECT_EQ(inventory_sources("DEFAULT_HOST_LISTS(x) = ['/no']\n"), "");
    EXPECT_EQ(inventory_sources(""), "");
    EXPECT_EQ(inventory_label("/etc/ansible/hosts", 3), "Inventory: /etc/ansible/hosts (3 hosts)");
}

TEST(FleetAnsible, FindOnPathAndTheMissingMessage) {
    // The process id in the name keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("fleet-path-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "ansible-playbook") << "#!/bin/sh\n";
    std::ofstream(dir / "bin" / "ansible-inventory") << "#!/bin/sh\n";
    chmod((dir / "bin" / "ansible-playbook").c_str(), 0755);
    chmod((dir / "bin" / "ansible-inventory").c_str(), 0644);  // not executable
    // The first entry does not exist, so the search has to go on to the next one instead of giving
    // up.
    const std::string path = "/nonexistent:" + (dir / "bin").string();
    EXPECT_EQ(find_on_path("ansible-playbook", path), (dir / "bin" / "ansible-playbook").string());
    EXPECT_EQ(find_on_path("ansible-inventory", path), std::nullopt);
    // Directories usually carry execute permission too, so that check alone would accept this one.
    EXPECT_EQ(find_on_path("bin", dir.string()), std::nullopt);  // a directory
    std::filesystem::remove_all(dir);

    const std::string both = missing_ansible_message({"ansible-playbook", "ansible-inventory"});
    EXPECT_NE(both.find("ansible-playbook and ansible-inventory are not on PATH"), std::string::npos) << both;
    EXPECT_NE(both.find("ansible-core"), std::string::npos);
    EXPECT_NE(missing_ansible_message({"ansible-inventory"}).find("ansible-inventory is not on PATH"),
              std::string::npos);
}

TEST(FleetAnsible, ScanCommandLine) {
    // Without an inventory there is no -i, and without hosts no --limit, so Ansible uses its own
    // inventory and the playbook's full set of hosts. The @ makes -e read variables from a file.
    EXPECT_EQ(scan_args(std::nullopt, {}, "/g/s/vars.yml", "/a/status.yml"),
              (std::vector<std::string>{"-e", "@/g/s/vars.yml", "/a/status.yml"}));
    // The words are separate arguments, so the space and the $ stay as they are, without quoting.
    EXPECT_EQ(scan_args(std::string("/my lab/inv"), {"r1", "r$2"}, "/v", "/s.yml"),
              (std::vector<std::string>{"-i", "/my lab/inv", "--limit", "r1,r$2", "-e", "@/v", "/s.yml"}));
    // The reports directory is data: read back whole, tagged so that Ansible never templates it.
    const std::string odd = "/home/a \"b\"/{{ lookup('pipe', 'id') }}/reports";
    const std::string text = scan_vars_text(odd);
    EXPECT_NE(text.find("!unsafe"), std::string::npos) << text;
    // Parsing the text back shows that the double quotes, spaces and braces in the path survive
    // the YAML quoting.
    EXPECT_EQ(YAML::Load(text)["tarnwick_reports_dir"].as<std::string>(), odd);
}

TEST(FleetAnsible, ActionWords) {
    // The second name holds a quote and a command substitution. It must stay unchanged inside the
    // one --limit word, as quoting for a shell is not done at this stage.
    const std::vector<std::string> hosts{"r1", "lab'$(touch x)"};
    struct Case {
        FleetAction action;
        bool dry;
        std::optional<std::string> inventory;
        std::vector<std::string> words;
    };
    // The actions differ only in the variable given with -e. A dry run adds --check just before
    // the playbook, and -i appears only when an inventory was chosen.
    const Case cases[] = {
        {FleetAction::update_all, false, std::nullopt,
         {"ansible-playbook", "--limit", "r1,lab'$(touch x)", "-e", "tarnwick_updates=all", "--ask-become-pass",
          "/a/provision.yml"}},
        {FleetAction::security_only, true, std::string("/inv"),
         {"ansible-playbook", "-i", "/inv", "--limit", "r1,lab'$(touch x)", "-e", "tarnwick_updates=security",
          "--ask-become-pass", "--check", "/a/provision.yml"}},
        {FleetAction::check_updates, true, std::nullopt,
         {"ansible-playbook", "--limit", "r1,lab'$(touch x)", "-e", "tarnwick_refresh=true", "--ask-become-pass",
          "--check", "/a/provision.yml"}},
    };
    for (const auto& c : cases) EXPECT_EQ(action_words(c.action, c.inventory, hosts, c.dry, "/a/provision.yml"), c.words);
}

TEST(FleetAnsible, FatalMessagesOfTheDefaultOutput) {
    const std::string output =
        "TASK [tarnwick : Run the engine's status report] ****\n"
        "fatal: [gone]: FAILED! => {\"msg\": \"/nonexistent/root is not a directory\"}\n"
        "fatal: [r2 -> localhost]: FAILED! => {\"changed\": false, \"msg\": \"cannot write\"}\n"
        "fatal: [gone]: FAILED! => {\"msg\": \"a second failure\"}\n"
        "fatal: [odd]: FAILED! => {\"msg\": [\"not\", \"text\"]}\n"
        "fatal: [broken]: FAILED! => {not json\n"
        "ok: [r1]\n"
        "fatal: [lab'1]: UNREACHABLE! => {\"msg\": \"ssh: connect to host lab'1 port 22: No route to host\", \"unreachable\": true}\n";
    // Six fatal lines give three messages, in output order. The first failure of a host wins, "r2
    // -> localhost" counts for r2, and a msg that is not text or JSON that does not parse is
    // skipped.
    EXPECT_EQ(fatal_messages(output), (std::vector<std::pair<std::string, std::string>>{
                                          {"gone", "/nonexistent/root is not a directory"},
                                          {"r2", "cannot write"},
                                          {"lab'1", "ssh: connect to host lab'1 port 22: No route to host"},
                                      }));
    EXPECT_TRUE(fatal_messages("").empty());
}
