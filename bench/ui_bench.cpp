// The console's side of bench/ui.sh. Same start-up and window code as the
// program; it only adds the measurements.
//   ui_bench startup      : build the window, wait until it is mapped and idle,
//                           print "ready <VmRSS kB>" (bench/ui.sh times it)
//   ui_bench refill FILE N: build the window, then refill both views from the
//                           report in FILE N times; print "refill <median ms>
//                           <VmRSS growth kB>"
//   ui_bench keystroke FILE N: fill the views from the report in FILE, then
//                           type a character into the Software Selection
//                           search field and take it back, N times each;
//                           print "keystroke <median ms> <slowest ms>"
//   ui_bench sort FILE N  : fill the views, then click the grid's headings
//                           N times (name, name again, state, module in
//                           turn); print "sort <median ms> <slowest ms>"
//   ui_bench keystroke-floor FILE N, ui_bench sort-floor FILE N: the same
//                           searches and sorts of the same records as a list
//                           of indices alone, without a window: the floor
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "builder/launcher.hpp"
#include "discovery/find_bar.hpp"
#include "discovery/record_view.hpp"
#include "discovery/report.hpp"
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

// "<name> <median ms> <slowest ms>" of the times of each call of step, each
// followed by "update idletasks" (the grid's rows are re-pointed and drawn).
template <typename Step>
void time_steps(tk::Ui* ui, const char* name, int reps, Step step) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        step(i);
        if (ui) ui->call({"update", "idletasks"});
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %.2f %.2f\n", name, times[times.size() / 2], times.back());
    std::fflush(stdout);
}

// The searches a keystroke step types: a digit, then nothing again.
std::string typed(int step) { return step % 2 == 0 ? std::to_string(1 + step / 2 % 9) : std::string(); }
constexpr tarnwick::SortColumn SORTED[] = {tarnwick::SortColumn::name, tarnwick::SortColumn::name,
                                           tarnwick::SortColumn::state, tarnwick::SortColumn::module};

// The floor: the page's view computed over the same records, nothing drawn.
int floor_steps(const std::string& mode, const std::string& file, int reps) {
    struct Row {
        tarnwick::PackageRecord record;
        const tarnwick::StateRow* state;
    };
    tarnwick::PackageReport report = tarnwick::read_package_records(tarnwick::read_file(file));
    std::vector<Row> rows;
    for (auto& rec : report.records) {
        const tarnwick::StateRow* state = tarnwick::find_state(rec.state, report.security_update(rec));
        rows.push_back({std::move(rec), state});
    }
    size_t shown = 0;
    if (mode == "keystroke-floor") {
        time_steps(nullptr, "keystroke-floor", 2 * reps, [&](int i) {
            shown += tarnwick::view_of(rows, typed(i), tarnwick::Show::all, {}).size();
        });
    } else {
        tarnwick::SortOrder order;
        time_steps(nullptr, "sort-floor", reps, [&](int i) {
            order = tarnwick::clicked(order, SORTED[i % 4]);
            shown += tarnwick::view_of(rows, "", tarnwick::Show::all, order).size();
        });
    }
    return shown > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if ((mode == "keystroke-floor" || mode == "sort-floor") && argc == 4)
        return floor_steps(mode, argv[2], std::stoi(argv[3]));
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
    if ((mode == "keystroke" || mode == "sort") && argc == 4) {
        const std::string report = tarnwick::read_file(argv[2]);
        const int reps = std::stoi(argv[3]);
        tarnwick::SoftwarePage& page = window.software_page();
        ui.call({window.notebook(), "select", page.frame()});
        ui.call({"update"});
        window._populate_software(report);
        window._populate_inventory(report);
        ui.call({"update"});
        if (mode == "keystroke") {
            // What a key in the field does: its text changes, the grid follows.
            const std::string entry = page.find_bar().entry();
            time_steps(&ui, "keystroke", 2 * reps, [&](int i) {
                if (i % 2 == 0) ui.call({entry, "insert", "end", typed(i)});
                else ui.call({entry, "delete", ui.call({entry, "index", "end"}).as_long() - 1});
            });
        } else {
            time_steps(&ui, "sort", reps, [&](int i) {
                ui.call({"event", "generate", page.rows_frame() + ".h" + std::to_string(static_cast<int>(SORTED[i % 4])),
                         "<ButtonPress-1>"});
            });
        }
        _exit(0);
    }
    return 2;
}
