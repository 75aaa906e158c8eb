// A real TarnwickGUI in this process, on the X server of the test command,
// with the dialogs replaced by procedures that record their calls.
#pragma once

#include "app/header.hpp"
#include "app/main_window.hpp"
#include "builder/builder_page.hpp"
#include "discovery/inventory_page.hpp"
#include "discovery/software_page.hpp"
#include "app/runtime.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <tk.h>

#include <chrono>
#include <clocale>
#include <functional>
#include <memory>
#include <thread>

namespace testing_support {

class Gui : public ::testing::Test {
protected:
    TempDir tmp;
    Tcl_Interp* interp = nullptr;
    std::unique_ptr<tarnwick::TarnwickGUI> gui;

    void SetUp() override {
        std::setlocale(LC_ALL, "C.UTF-8");
        tarnwick::GENERATED_DIR = tmp / "generated";
        fs::create_directories(tarnwick::GENERATED_DIR);
        tarnwick::TARNWICK_SCRIPT = tmp / "engine/tarnwick.sh";
        setenv("TARNWICK_TEST_ENGINES", ENGINES_DIR, 1);
        interp = tk::create_tk_interp("tarnwick");
        // Test-only script text: the recording stand-ins for the dialogs.
        eval("namespace eval ::test { variable messages {}; variable saves {}; variable save_answer {} }\n"
             "proc tk_messageBox {args} { lappend ::test::messages $args; return ok }\n"
             "proc tk_getSaveFile {args} { lappend ::test::saves $args; return $::test::save_answer }");
    }

    void TearDown() override {
        gui.reset();
        if (interp) Tcl_DeleteInterp(interp);
    }

    // Puts an engine fixture in place as the entry script.
    void use_engine(const std::string& fixture) {
        fs::create_directories(tmp.path() / "engine");
        fs::copy_file(std::string(ENGINES_DIR) + "/" + fixture, tarnwick::TARNWICK_SCRIPT,
                      fs::copy_options::overwrite_existing);
        chmod(tarnwick::TARNWICK_SCRIPT.c_str(), 0755);
    }

    void open() {
        gui = std::make_unique<tarnwick::TarnwickGUI>(interp);
    }

    std::string eval(const std::string& script) {
        if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
            ADD_FAILURE() << "Tcl error: " << Tcl_GetStringResult(interp) << "\nin: " << script;
        return tk::Obj(Tcl_GetObjResult(interp)).str();
    }

    std::string call(std::initializer_list<tk::Arg> words) { return gui->ui.call(words).str(); }

    // Lets ms milliseconds of timers run (an animation's pace, a start-up
    // timer), then settles. Checks of geometry or of what a timer did wait
    // for their condition with wait_for or settle, not for a time.
    void pump(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) step();
        settle();
    }

    // Waits until the main window is mapped, then runs Tk's `update`: it
    // handles every pending event and idle handler, syncs with the X server
    // and repeats until nothing is left, so that every geometry request made
    // so far has come back as the window's layout.
    void settle(int timeout_ms = 20000) {
        EXPECT_TRUE(wait_for([&] { return eval("winfo ismapped .") == "1"; }, timeout_ms))
            << "the main window was not mapped within " << timeout_ms << " ms";
        eval("update");
    }

    // Runs the event loop until pred holds or timeout_ms passes.
    bool wait_for(const std::function<bool()>& pred, int timeout_ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            step();
        }
        return true;
    }

    // Handles one pending event, then the idle handlers queued so far
    // (geometry management, redraws), which a steady stream of events would
    // otherwise put off; sleeps a little when nothing was pending.
    void step() {
        const bool handled = Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
        const bool idled = Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT);
        if (!handled && !idled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // The recorded message boxes, each as its list of arguments.
    std::vector<std::string> messages() { return list("::test::messages"); }
    void forget_messages() { eval("set ::test::messages {}"); }
    std::vector<std::string> list(const std::string& var) {
        std::vector<std::string> out;
        for (const auto& o : gui->ui.get_var(var).elements()) out.push_back(o.str());
        return out;
    }
    // "-icon info -type ok -title Tarnwick -message {...}" for a message box.
    static std::string box(const std::string& icon, const std::string& text) {
        tk::Obj l = tk::Obj::list({tk::Obj::text("-icon"), tk::Obj::text(icon), tk::Obj::text("-type"),
                                   tk::Obj::text("ok"), tk::Obj::text("-title"), tk::Obj::text("Tarnwick"),
                                   tk::Obj::text("-message"), tk::Obj::text(text)});
        return l.str();
    }

    std::string launcher() const { return tarnwick::GENERATED_DIR + "/run-tarnwick.sh"; }
    std::string command_box() { return call({gui->builder_page().command_box(), "get", "1.0", "end-1c"}); }
    std::string text_of(const std::string& widget) { return call({widget, "cget", "-text"}); }
};

// Runs the calling thread's file accesses as user nobody for its lifetime
// (as root; a non-root user is refused by mode bits already).
class AsNobody {
public:
    AsNobody() : was_root_(geteuid() == 0) {
        if (was_root_ && (setegid(65534) != 0 || seteuid(65534) != 0)) ADD_FAILURE() << "cannot become nobody";
    }
    ~AsNobody() {
        if (was_root_ && (seteuid(0) != 0 || setegid(0) != 0)) ADD_FAILURE() << "cannot become root again";
    }
    // Hands path to nobody so that it stays writable inside an AsNobody scope.
    static void give(const std::string& path) {
        if (geteuid() == 0 && chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << path;
    }

private:
    bool was_root_;
};

}  // namespace testing_support
