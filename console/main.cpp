// Start-up: settle the runtime layout, build the window, run the event loop.
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "common/status_run.hpp"
#include "tk/ui.hpp"

#include <fcntl.h>
#include <signal.h>
#include <tk.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

int ending_signal_pipe[2] = {-1, -1};

void on_ending_signal(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    if (write(ending_signal_pipe[1], &number, 1) < 0) {
        // The pipe is full only when a signal is already on its way.
    }
    errno = saved;
}

// A signal that ends the program (SIGTERM, SIGHUP as at logout, SIGINT) ends
// the status runs first, as the program's ordinary end does. The handler only
// writes the signal's number into a pipe; a thread of its own, independent of
// the event loop and of any modal dialog, ends the runs and then lets the
// signal take its default course (see end_on_signals). A signal ignored when
// the program started (as nohup leaves SIGHUP) stays ignored.
//
// That thread waits for nothing it cannot count on: ending the runs takes the
// runs' lock, which a scan's worker holds while the kernel starts its engine,
// so an alarm ends the program all the same should that take seconds; and it
// flushes no stdio stream, whose lock a thread blocked in a write to a full
// pipe would hold for good (the program writes only to the unbuffered
// standard error, so nothing waits there to be flushed).
void catch_ending_signals() {
    if (pipe2(ending_signal_pipe, O_CLOEXEC) != 0) {
        std::perror("tarnwick: cannot create a pipe for signals");
        return;
    }
    fcntl(ending_signal_pipe[1], F_SETFL, O_NONBLOCK);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
}

// Starts the thread that acts on the signals caught. Only once the window is
// built: while the process has one thread, glibc's stdio and malloc take no
// locks, and start-up (Xlib reading the locale's Compose table one getc at a
// time, Tk building every widget) runs markedly faster. No status run exists
// before the event loop starts; a signal that comes earlier waits in the pipe.
void end_on_signals() {
    if (ending_signal_pipe[0] < 0) return;
    std::thread([] {
        unsigned char number = 0;
        ssize_t got = 0;
        while ((got = read(ending_signal_pipe[0], &number, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) return;
        signal(SIGALRM, SIG_DFL);
        alarm(2);
        tarnwick::end_status_runs();
        signal(number, SIG_DFL);
        raise(number);
        _exit(128 + number);
    }).detach();
}

}  // namespace

int main(int /*argc*/, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        tarnwick::start_up(tarnwick::detect_launch(argv[0]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Status runs end with the program, however it ends: the event loop
    // returning, a signal, or exit() (Xlib's answer to a lost display).
    catch_ending_signals();
    std::atexit(tarnwick::end_status_runs);
    Tcl_Interp* interp = nullptr;
    try {
        interp = tk::create_tk_interp("tarnwick");
    } catch (const tk::TclError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    try {
        tarnwick::TarnwickGUI window(interp);
        end_on_signals();
        Tk_MainLoop();
        tarnwick::end_status_runs();
        std::fflush(nullptr);
        // Scan workers may still be running; leave without static destructors
        // or Tcl's finalisation so none of them can touch freed state.
        _exit(0);
    } catch (const std::exception& e) {
        tarnwick::end_status_runs();
        std::fprintf(stderr, "tarnwick: %s\n", e.what());
        std::fflush(nullptr);
        _exit(1);
    }
}
