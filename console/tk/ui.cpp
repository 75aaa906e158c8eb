/*
 * Binds C++ code to the Tcl/Tk C API: evaluating commands, global variables, commands backed by
 * C++ functions, timers, file handlers and calls posted from other threads. Going into Tcl, a
 * failed evaluation or variable write becomes a TclError. Coming back, a std::exception is caught
 * before it reaches Tcl's C frames and becomes a command error, a background error or a line on
 * stderr. Functions are copied or moved out of their record before they run, since they may end
 * the very thing that holds them.
 */
#include "tk/ui.hpp"

#include <tk.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace tk {

Obj Ui::call(std::initializer_list<Arg> words) {
    std::vector<Obj> v;
    v.reserve(words.size());
    for (const auto& w : words) v.push_back(w.obj());
    return call(v);
}

// Each word goes to Tcl as a finished object, so spaces, $ or [ in a text are not parsed again.
// objv holds bare pointers, so words must last until the evaluation ends.
Obj Ui::call(const std::vector<Obj>& words) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const auto& w : words) objv.push_back(w.get());
    int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_DIRECT | TCL_EVAL_GLOBAL);
    Obj result(Tcl_GetObjResult(interp_));
    if (rc != TCL_OK) {
        // The message is taken out first, because the reset empties the interpreter's result.
        std::string msg = result.str();
        Tcl_ResetResult(interp_);
        throw TclError(msg);
    }
    return result;
}

// Shared by Tcl, which gets it as client data, and the Command handle. The owner link lets
// whichever side goes first detach the other; deleted() alone frees it.
struct Command::Slot {
    Tcl_Interp* interp;
    Tcl_Command token = nullptr;
    Callback fn;
    Command* owner = nullptr;
};

namespace {

int run_callback(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // A copy: the callback may delete its own command (and so the slot).
    Callback fn = static_cast<Command::Slot*>(data)->fn;
    try {
        // objv[0] is the command's own name, so fn sees just the arguments.
        fn(std::span<Tcl_Obj* const>(objv + 1, static_cast<size_t>(objc - 1)));
        return TCL_OK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Obj::text(e.what()).get());
        return TCL_ERROR;
    }
}

}  // namespace

Command::Command(Slot* slot) : slot_(slot) { slot_->owner = this; }

// Tcl calls this whenever the command goes: through its handle, a rename to
// "", or the interpreter's deletion. A handle still holding it becomes empty.
void Command::deleted(ClientData data) {
    auto* slot = static_cast<Slot*>(data);
    if (slot->owner) slot->owner->slot_ = nullptr;
    delete slot;
}

Command::Command(Command&& o) noexcept : slot_(o.slot_) {
    o.slot_ = nullptr;
    // The slot must point at the new handle, or deleted() would later clear slot_ in the
    // moved-from one.
    if (slot_) slot_->owner = this;
}

Command& Command::operator=(Command&& o) noexcept {
    if (this != &o) {
        reset();
        slot_ = o.slot_;
        o.slot_ = nullptr;
        if (slot_) slot_->owner = this;
    }
    return *this;
}

void Command::reset() {
    Slot* slot = slot_;
    if (!slot) return;
    // Both links are cut before the deletion: deleted() frees the slot during that call, so
    // nothing may touch it afterwards.
    slot_ = nullptr;
    slot->owner = nullptr;
    Tcl_DeleteCommandFromToken(slot->interp, slot->token);  // runs deleted()
}

Command Ui::command(const std::string& name, Callback fn) {
    auto* slot = new Command::Slot{interp_, nullptr, std::move(fn), nullptr};
    slot->token = Tcl_CreateObjCommand(interp_, name.c_str(), run_callback, slot, &Command::deleted);
    return Command(slot);
}

// Tcl keeps the returned address until the call fires or is cancelled. Each record has its own
// allocation, so it stays put when the vector grows.
Timers::Pending* Timers::add(std::function<void()> fn, bool idle) {
    pending_.push_back(std::make_unique<Pending>(Pending{this, std::move(fn), idle}));
    return pending_.back().get();
}

void Timers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    Pending* p = add(std::move(fn), false);
    p->token = Tcl_CreateTimerHandler(static_cast<int>(delay.count()), fire, p);
}

void Timers::when_idle(std::function<void()> fn) { Tcl_DoWhenIdle(fire, add(std::move(fn), true)); }

namespace {

// Runs an event handler's fn; what it throws becomes a background error.
void run_handler(Tcl_Interp* interp, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Obj::text(e.what()).get());
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
}

}  // namespace

// The record leaves pending_ before fn runs, so fn can add timers or call cancel_all() without
// meeting a timer that has already fired. fn is a local and interp_ is read beforehand, so nothing
// of self is used after the call.
void Timers::fire(ClientData data) {
    auto* p = static_cast<Pending*>(data);
    Timers* self = p->owner;
    std::function<void()> fn = std::move(p->fn);
    std::erase_if(self->pending_, [p](const auto& q) { return q.get() == p; });
    run_handler(self->interp_, fn);
}

Timers::~Timers() { cancel_all(); }

void Timers::cancel_all() {
    for (const auto& p : pending_) {
        // An idle call has no token; Tcl finds it by the same function and data pair it was
        // registered with.
        if (p->idle)
            Tcl_CancelIdleCall(fire, p.get());
        else
            Tcl_DeleteTimerHandler(p->token);
    }
    pending_.clear();
}

FileHandler::FileHandler(Tcl_Interp* interp, int fd, std::function<void()> fn)
    : interp_(interp), fd_(fd), fn_(std::move(fn)) {
    // Tcl stores this, so the object must keep its address until the destructor removes the
    // handler.
    Tcl_CreateFileHandler(fd_, TCL_READABLE, ready, this);
}

FileHandler::~FileHandler() { Tcl_DeleteFileHandler(fd_); }

void FileHandler::ready(ClientData data, int /*mask*/) {
    auto* self = static_cast<FileHandler*>(data);
    // A copy: fn may end the handler itself.
    std::function<void()> fn = self->fn_;
    run_handler(self->interp_, fn);
}

void Ui::set_var(const std::string& name, const Obj& value) {
    if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
        std::string msg = Obj(Tcl_GetObjResult(interp_)).str();
        Tcl_ResetResult(interp_);
        throw TclError(msg);
    }
}

// A variable that does not exist gives a null pointer, which is handed to Obj as it is; no error
// is raised here.
Obj Ui::get_var(const std::string& name) {
    return Obj(Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY));
}

void Ui::unset_var(const std::string& name) { Tcl_UnsetVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY); }

Tcl_Interp* create_tk_interp(const char* app_name) {
    Tcl_FindExecutable(app_name);
    Tcl_Interp* interp = Tcl_CreateInterp();
    // Set before Tk_Init, which reads argv for options such as -display; the empty list means
    // there are none.
    Tcl_SetVar2Ex(interp, "argv0", nullptr, Obj::text(app_name).get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argv", nullptr, Tcl_NewListObj(0, nullptr), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "tcl_interactive", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        // Copied out while the interpreter that holds the message still exists.
        std::string msg = Obj(Tcl_GetObjResult(interp)).str();
        Tcl_DeleteInterp(interp);
        throw TclError(msg);
    }
    return interp;
}

namespace {

// Tcl frees this as raw memory and runs no destructor, so the function is held by a plain pointer
// that run_queued() takes over.
struct QueuedCall {
    Tcl_Event header;  // must come first: Tcl frees the event with ckfree
    std::function<void()>* fn;
};

int run_queued(Tcl_Event* ev, int /*flags*/) {
    auto* call = reinterpret_cast<QueuedCall*>(ev);
    std::unique_ptr<std::function<void()>> fn(call->fn);
    call->fn = nullptr;
    try {
        if (fn) (*fn)();
    } catch (const std::exception& e) {
        // Nothing above this frame can take an exception: it is C code.
        std::fprintf(stderr, "tarnwick: %s\n", e.what());
    }
    // 1 tells Tcl that the event is done and can be freed; 0 would leave it in the queue.
    return 1;
}

}  // namespace

void UiThread::post(std::function<void()> fn) const {
    auto* ev = reinterpret_cast<QueuedCall*>(Tcl_Alloc(sizeof(QueuedCall)));
    ev->header.proc = run_queued;
    ev->header.nextPtr = nullptr;
    ev->fn = new std::function<void()>(std::move(fn));
    // Adding at the tail keeps calls in the order they were posted. The alert comes after, to wake
    // a thread that may be asleep in its event loop.
    Tcl_ThreadQueueEvent(id_, &ev->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(id_);
}

// Links both ways: the bar moves the widget through yview, and the widget reports its position
// through the bar's set. The commands are built as lists because Tcl appends its own arguments to
// them. Row 0 and column 0 alone get weight, so extra space goes to the widget and not to the
// bars.
void grid_scrolled(Ui& ui, const std::string& shell, const std::string& widget, bool horizontal) {
    const std::string vbar = shell + ".vscroll";
    ui.call({"ttk::scrollbar", vbar, "-orient", "vertical", "-command",
             Obj::list({Obj::text(widget), Obj::text("yview")})});
    ui.call({widget, "configure", "-yscrollcommand", Obj::list({Obj::text(vbar), Obj::text("set")})});
    ui.call({"grid", widget, "-row", 0, "-column", 0, "-sticky", "nsew"});
    ui.call({"grid", vbar, "-row", 0, "-column", 1, "-sticky", "ns"});
    if (horizontal) {
        const std::string hbar = shell + ".hscroll";
        ui.call({"ttk::scrollbar", hbar, "-orient", "horizontal", "-command",
                 Obj::list({Obj::text(widget), Obj::text("xview")})});
        ui.call({widget, "configure", "-xscrollcommand", Obj::list({Obj::text(hbar), Obj::text("set")})});
        ui.call({"grid", hbar, "-row", 1, "-column", 0, "-sticky", "ew"});
    }
    ui.call({"grid", "rowconfigure", shell, 0, "-weight", 1});
    ui.call({"grid", "columnconfigure", shell, 0, "-weight", 1});
}

}  // namespace tk
