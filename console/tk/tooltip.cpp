/*
 * Shows a text beside the pointer after a delay, in one toplevel that is withdrawn and reused.
 * rest() starts the timer, show() runs when it expires, and hide() undoes either stage; pending_
 * tells them which text is current.
 */
#include "tk/tooltip.hpp"

namespace tk {

Tooltip::Tooltip(Ui& ui, std::string path, const std::string& background, const std::string& foreground,
                 const std::string& font)
    : ui_(ui), timers_(ui.interp()), path_(std::move(path)), label_(path_ + ".text") {
    // The toplevel's background shows through the label's one-pixel padding as a border in the
    // foreground colour.
    ui_.call({"toplevel", path_, "-background", foreground, "-borderwidth", 0});
    ui_.call({"wm", "withdraw", path_});
    ui_.call({"wm", "overrideredirect", path_, 1});
    ui_.call({"label", label_, "-background", background, "-foreground", foreground, "-font", font, "-padx", 6,
              "-pady", 3, "-justify", "left"});
    ui_.call({"pack", label_, "-padx", 1, "-pady", 1});
}

void Tooltip::rest(const std::string& text) {
    // Repeated calls must not restart the delay, or steady pointer motion would postpone the tip.
    if (text == pending_) return;  // still on the same text
    hide();
    pending_ = text;
    timers_.after(DELAY, [this] { show(); });
}

void Tooltip::hide() {
    timers_.cancel_all();
    pending_.clear();
    ui_.call({"wm", "withdraw", path_});
}

void Tooltip::show() {
    ui_.call({label_, "configure", "-text", pending_});
    const auto pointer = ui_.call({"winfo", "pointerxy", path_}).elements();
    const long x = pointer.at(0).as_long() + 12, y = pointer.at(1).as_long() + 16;
    ui_.call({"wm", "geometry", path_, "+" + std::to_string(x) + "+" + std::to_string(y)});
    ui_.call({"wm", "deiconify", path_});
    ui_.call({"raise", path_});
}

}  // namespace tk
