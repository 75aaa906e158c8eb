// Times a program's start-up from outside, as a user meets it: from just
// before exec until its top-level window is mapped, and until the window
// answers: its event loop has taken a request from another client, laid out
// and drawn what was pending, and replied. The request goes the way of Tk's
// "send" (a script appended to the application's "Comm" property, the reply
// appended to ours); the script is "update idletasks", so the answer comes
// once the window is drawn. Then ends the program (SIGTERM to its process
// group, as a logout would) and whatever it left behind, and prints
//   <mapped µs> <answered µs>
// Exits 1 when the program ends or does not answer within 60 s (or
// WINDOW_ANSWERS_LIMIT seconds, e.g. under valgrind).
//
// Usage: window_answers TITLE_PREFIX PROGRAM [ARGS...]
// The window is the first top-level mapped whose WM_NAME begins with
// TITLE_PREFIX; the application is the Tk application registered since the
// program started, so time one program at a time on a display.
// Needs an X server without a window manager and with access control on (as
// xvfb-run's), which Tk demands before it runs a sent script.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool title_begins(Display* dpy, Window w, const char* prefix) {
    char* name = nullptr;
    if (!XFetchName(dpy, w, &name) || !name) return false;
    const bool match = std::strncmp(name, prefix, std::strlen(prefix)) == 0;
    XFree(name);
    return match;
}

long micros_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

// Waits for the next X event until the deadline; false when the deadline
// passes or the program has ended.
bool next_event(Display* dpy, XEvent& ev, pid_t child, Clock::time_point deadline) {
    while (!XPending(dpy)) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "window_answers: the program ended before its window answered\n");
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            std::fprintf(stderr, "window_answers: no answer in time\n");
            return false;
        }
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long>(left, 20)));
    }
    XNextEvent(dpy, &ev);
    return true;
}

// Ends whatever the program left behind (a status run in a process group of
// its own, say), which came to this process as their subreaper, so that no
// leftover work weighs on the next start.
void end_leftovers() {
    for (;;) {
        bool any = false;
        DIR* proc = opendir("/proc");
        if (!proc) return;
        while (dirent* e = readdir(proc)) {
            const long pid = std::strtol(e->d_name, nullptr, 10);
            if (pid <= 0) continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != getpid()) continue;
            any = true;
            kill(static_cast<pid_t>(pid), SIGKILL);
        }
        closedir(proc);
        if (!any) return;
        while (waitpid(-1, nullptr, 0) > 0) {
        }
    }
}

// The Tk applications registered on the display: "<comm window> <name>".
std::vector<std::pair<Window, std::string>> registered(Display* dpy, Atom registry) {
    std::vector<std::pair<Window, std::string>> apps;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), registry, 0, 100000, False, XA_STRING, &type, &format, &count,
                           &after, &data) != Success || !data)
        return apps;
    const char* p = reinterpret_cast<const char*>(data);
    for (const char* end = p + count; p < end; p += std::strlen(p) + 1) {
        char* rest = nullptr;
        const unsigned long id = std::strtoul(p, &rest, 16);
        if (rest && *rest == ' ') apps.emplace_back(static_cast<Window>(id), rest + 1);
    }
    XFree(data);
    return apps;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_answers TITLE_PREFIX PROGRAM [ARGS...]\n");
        return 2;
    }
    const char* prefix = argv[1];
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "window_answers: cannot open the display\n");
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const Window root = DefaultRootWindow(dpy);
    const Atom registry = XInternAtom(dpy, "InterpRegistry", False);
    const Atom comm = XInternAtom(dpy, "Comm", False);
    // Where the answer comes: a window of ours that is never mapped.
    const Window own = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, own, PropertyChangeMask);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    const auto before = registered(dpy, registry);

    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        setpgid(0, 0);
        close(ConnectionNumber(dpy));
        execvp(argv[2], argv + 2);
        std::perror("window_answers: exec");
        _exit(127);
    }
    setpgid(child, child);
    const char* limit = std::getenv("WINDOW_ANSWERS_LIMIT");
    const auto deadline = t0 + std::chrono::seconds(limit ? std::atol(limit) : 60);

    long mapped = -1, answered = -1;
    XEvent ev{};
    while (answered < 0 && next_event(dpy, ev, child, deadline)) {
        if (mapped < 0 && ev.type == MapNotify && ev.xmap.event == root && title_begins(dpy, ev.xmap.window, prefix)) {
            mapped = micros_since(t0);
            // The application that registered since the program started.
            std::optional<std::pair<Window, std::string>> app;
            for (const auto& entry : registered(dpy, registry))
                if (std::find(before.begin(), before.end(), entry) == before.end()) app = entry;
            if (!app) {
                std::fprintf(stderr, "window_answers: the program registered no Tk application\n");
                break;
            }
            // Answer to our window (in hexadecimal, as Tk reads it), serial 1.
            char reply_to[32];
            std::snprintf(reply_to, sizeof reply_to, "%lx 1", own);
            std::string request("\0c\0-n ", 6);
            request += app->second;
            request += std::string("\0-r ", 4) + reply_to;
            request += std::string("\0-s ", 4) + "update idletasks";
            request += '\0';
            XChangeProperty(dpy, app->first, comm, XA_STRING, 8, PropModeAppend,
                            reinterpret_cast<const unsigned char*>(request.data()), static_cast<int>(request.size()));
            XFlush(dpy);
        } else if (mapped >= 0 && ev.type == PropertyNotify && ev.xproperty.window == own &&
                   ev.xproperty.atom == comm && ev.xproperty.state == PropertyNewValue) {
            answered = micros_since(t0);
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, own, comm, 0, 100000, True, XA_STRING, &type, &format, &count, &after,
                                   &data) == Success && data) {
                // An answer with a "-c" code other than 0 is an error: say it.
                const std::string reply(reinterpret_cast<const char*>(data), count);
                if (reply.find(std::string("\0-c ", 4)) != std::string::npos) {
                    std::string shown = reply;
                    std::replace(shown.begin(), shown.end(), '\0', '|');
                    std::fprintf(stderr, "window_answers: the application answered with an error: %s\n",
                                 shown.c_str());
                    answered = -1;
                }
                XFree(data);
            }
            if (answered < 0) break;
        }
    }
    kill(-child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    end_leftovers();
    XCloseDisplay(dpy);
    if (answered < 0) return 1;
    std::printf("%ld %ld\n", mapped, answered);
    return 0;
}
