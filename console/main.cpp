// Start-up: settle the runtime layout, build the window, run the event loop.
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "tk/ui.hpp"

#include <tk.h>

#include <clocale>
#include <cstdio>
#include <unistd.h>

int main(int /*argc*/, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        tarnwick::start_up(tarnwick::detect_launch(argv[0]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    Tcl_Interp* interp = nullptr;
    try {
        interp = tk::create_tk_interp("tarnwick");
    } catch (const tk::TclError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    try {
        tarnwick::TarnwickGUI window(interp);
        Tk_MainLoop();
        std::fflush(nullptr);
        // Scan workers may still be running; leave without static destructors
        // or Tcl's finalisation so none of them can touch freed state.
        _exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick: %s\n", e.what());
        std::fflush(nullptr);
        _exit(1);
    }
}
