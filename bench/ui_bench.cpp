// The console's side of bench/ui.sh. Same start-up and window code as the
// program; it only adds the measurements.
//   ui_bench startup      : build the window, wait until it is mapped and idle,
//                           print "ready <VmRSS kB>" (bench/ui.sh times it)
//   ui_bench refill FILE N: build the window, then refill both views from the
//                           report in FILE N times; print "refill <median ms>
//                           <VmRSS growth kB>"
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "builder/launcher.hpp"
#include "discovery/software_page.hpp"
#include "tk/ui.hpp"

#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

long rss_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    tarnwick::start_up(tarnwick::detect_launch(argv[0]));
    Tcl_Interp* interp = tk::create_tk_interp("tarnwick");
    tarnwick::TarnwickGUI window(interp);
    tk::Ui& ui = window.ui;

    if (mode == "startup") {
        // Mapped, then idle: the same test as the wish replica.
        ui.call({"tkwait", "visibility", "."});
        ui.call({"update", "idletasks"});
        std::printf("ready %ld\n", rss_kb());
        std::fflush(stdout);
        _exit(0);
    }
    if (mode == "refill" && argc == 4) {
        const std::string report = tarnwick::read_file(argv[2]);
        const int reps = std::stoi(argv[3]);
        // Refill what a user looks at: the Software Selection page in front.
        ui.call({window.notebook(), "select", window.software_page().frame()});
        ui.call({"update"});
        const long before = rss_kb();
        std::vector<double> times;
        for (int i = 0; i < reps; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            window._populate_software(report);
            window._populate_inventory(report);
            ui.call({"update", "idletasks"});
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("refill %.2f %ld\n", times[times.size() / 2], rss_kb() - before);
        std::fflush(stdout);
        _exit(0);
    }
    return 2;
}
