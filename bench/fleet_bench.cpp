// The console's side of bench/fleet_page.sh: the Fleet page in the window.
//   fleet_bench refill N REPS : N hosts of every Status, the table refilled
//                               REPS times; prints "refill <median ms>" and
//                               "floor <median ms>", the floor being the same
//                               rows put into a bare treeview by one Tcl loop
//   fleet_bench scan INVENTORY ANSIBLE_DIR: chooses INVENTORY, waits for its
//                               hosts, scans them all with the playbooks of
//                               ANSIBLE_DIR; prints "scan <seconds>" from the
//                               press of "Scan Fleet" to the last row
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "fleet/fleet_page.hpp"
#include "tk/ui.hpp"

#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Hosts of every kind, as a large lab's scan leaves them.
std::vector<tarnwick::HostRow> hosts(int n) {
    std::vector<tarnwick::HostRow> rows;
    const long long now = static_cast<long long>(std::time(nullptr));
    for (int i = 0; i < n; ++i) {
        const std::string name = "lab-" + std::to_string(i);
        tarnwick::PackageReport report;
        report.counts["UPDATE_AVAILABLE"] = i % 3;
        report.counts["BROKEN"] = i % 17 == 0;
        if (i % 5 == 0) report.security.insert("libssl3");
        if (i % 7 == 0) report.restart.push_back("kernel 6.1.0-30");
        report.lists = now - i * 600;
        if (i % 23 == 0) rows.push_back(tarnwick::host_unreachable(name, "ssh: connect to host: No route to host", now));
        else if (i % 29 == 0) rows.push_back(tarnwick::host_failed(name, "apt knows no package lists", now));
        else rows.push_back(tarnwick::host_from_report(name, report, now));
    }
    return rows;
}

bool wait_until(tk::Ui& ui, const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) usleep(1000);
    }
    ui.call({"update", "idletasks"});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    tarnwick::start_up(tarnwick::detect_launch(argv[0]));
    if (mode == "scan" && argc == 4) tarnwick::ANSIBLE_DIR = argv[3];
    Tcl_Interp* interp = tk::create_tk_interp("tarnwick");
    tarnwick::TarnwickGUI window(interp);
    tk::Ui& ui = window.ui;
    tarnwick::FleetPage& page = window.fleet_page();
    ui.call({window.notebook(), "select", page.frame()});
    ui.call({"tkwait", "visibility", "."});
    ui.call({"update"});

    if (mode == "refill" && argc == 4) {
        const auto rows = hosts(std::stoi(argv[2]));
        const int reps = std::stoi(argv[3]);
        std::vector<double> refill, floor;
        // The floor: the same shown values into a treeview of the same columns.
        ui.call({"ttk::treeview", ".floor", "-columns", "a b c d e f g h i j k", "-show", "headings"});
        std::vector<tk::Obj> table;
        const long long now = static_cast<long long>(std::time(nullptr));
        for (const auto& row : rows) {
            std::vector<tk::Obj> cells;
            for (const auto& v : tarnwick::shown_values(row, now)) cells.push_back(tk::Obj::text(v));
            table.push_back(tk::Obj::list(cells));
        }
        ui.set_var("::bench_rows", tk::Obj::list(table));
        for (int r = 0; r < reps; ++r) {
            auto start = Clock::now();
            page.set_rows(rows);
            ui.call({"update", "idletasks"});
            refill.push_back(ms_since(start));
            start = Clock::now();
            ui.call({"eval", ".floor delete [.floor children {}]; "
                             "foreach r $::bench_rows { .floor insert {} end -values $r }; update idletasks"});
            floor.push_back(ms_since(start));
        }
        std::printf("refill %.1f\nfloor %.1f\n", median(refill), median(floor));
        std::fflush(stdout);
        _exit(0);
    }
    if (mode == "scan" && argc == 4) {
        ui.set_var("::bench_inventory", tk::Obj::text(argv[2]));
        ui.call({"proc", "tk_getOpenFile", "args", "return $::bench_inventory"});
        page.choose_inventory();
        if (!wait_until(ui, [&] { return !page.rows().empty(); }, std::chrono::seconds(120))) return 1;
        const auto start = Clock::now();
        page.scan();
        if (!wait_until(ui, [&] { return !page.scanning(); }, std::chrono::seconds(900))) return 1;
        const double seconds = ms_since(start) / 1000;
        // A scan that failed would time something else.
        for (const auto& row : page.rows()) {
            if (row.status == tarnwick::HostStatus::failed || row.status == tarnwick::HostStatus::unreachable) {
                std::fprintf(stderr, "fleet_bench: %s: %s\n", row.host.c_str(), row.failure.c_str());
                return 1;
            }
        }
        std::printf("scan %.3f\n", seconds);
        std::fflush(stdout);
        _exit(0);
    }
    return 2;
}
