// The header's gradient and the work indicator.
#include "app/header.hpp"

#include "common/palette.hpp"

#include <algorithm>
#include <cstdio>

namespace tarnwick {
namespace {

// step() searches for this text to tell the animated word from the detail, so a detail that
// contains it would lose everything up to its first occurrence.
constexpr const char* SEPARATOR = "  \u2022  ";
constexpr const char* FRAMES[] = {"Scanning", "Scanning.", "Scanning..", "Scanning..."};
constexpr std::chrono::milliseconds ANIMATION_INTERVAL{260};

}  // namespace

// Blends start to middle over the first 55% of the height, then middle to end over the rest,
// cutting each channel to a whole number. With height 72, row 0 gives #030101; row 36 has t =
// 0.507 and u = 0.922, which gives #230404; row 71 gives #070101.
std::string header_gradient_color(int y, int height) {
    struct Rgb { double r, g, b; };
    constexpr Rgb start{3, 1, 1}, middle{38, 5, 5}, end{7, 1, 1};
    // The last row is height - 1, so t reaches exactly 1 there. The lower bound of 1 keeps a
    // one-row header from dividing by zero.
    const double t = static_cast<double>(y) / static_cast<double>(std::max(height - 1, 1));
    Rgb a = start, b = middle;
    double u = t / 0.55;
    if (t >= 0.55) {
        a = middle;
        b = end;
        u = (t - 0.55) / 0.45;
    }
    auto mix = [u](double from, double to) { return static_cast<int>(from + (to - from) * u); };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
    return buf;
}

Header::Header(tk::Ui& ui, tk::Timers& timers, std::string path)
    : ui_(ui), timers_(timers), canvas_(std::move(path)) {
    ui_.call({"canvas", canvas_, "-height", 72, "-background", palette::DEEP, "-highlightthickness", 1,
              "-highlightbackground", palette::RULE});
    ui_.call({"pack", canvas_, "-fill", "x", "-pady", "0 10"});
    // The command must exist before the binding below names it. From then on each change of the
    // canvas's size repaints the band.
    paint_ = ui_.command("::tarnwick::paint_header", [this](auto) { paint_gradient(); });
    ui_.call({"bind", canvas_, "<Configure>", "::tarnwick::paint_header"});

    ui_.call({canvas_, "create", "text", 18, 15, "-anchor", "nw", "-text", "TARNWICK", "-fill", palette::GOLD, "-font",
              "TkDefaultFont 18 bold"});
    ui_.call({canvas_, "create", "text", 18, 45, "-anchor", "nw", "-text",
              "Environment Discovery \u2022 Software Installation \u2022 Workstation Provisioning", "-fill",
              palette::TEXT_TAGLINE, "-font", "TkDefaultFont 9"});

    work_frame_ = canvas_ + ".work";
    ui_.call({"frame", work_frame_, "-background", palette::RAISED, "-highlightbackground", palette::INDICATOR_RULE,
              "-highlightthickness", 1, "-padx", 12, "-pady", 7});
    // The x of 1000 only holds until the first paint, which moves the item to fit the real width.
    // The returned item id is kept for that move.
    work_window_ =
        ui_.call({canvas_, "create", "window", 1000, 14, "-anchor", "ne", "-window", work_frame_}).str();

    led_ = work_frame_ + ".led";
    label_ = work_frame_ + ".label";
    detail_ = work_frame_ + ".detail";
    ui_.call({"label", led_, "-text", "\u25cf", "-background", palette::RAISED, "-foreground", palette::READY, "-font",
              "TkDefaultFont 11 bold"});
    ui_.call({"label", label_, "-text", "READY", "-background", palette::RAISED, "-foreground", palette::TEXT, "-font",
              "TkDefaultFont 9 bold"});
    ui_.call({"label", detail_, "-text", "", "-background", palette::RAISED, "-foreground", palette::TEXT_SUB, "-font",
              "TkDefaultFont 9"});
    ui_.call({"pack", led_, "-side", "left"});
    ui_.call({"pack", label_, "-side", "left", "-padx", "6 0"});
    ui_.call({"pack", detail_, "-side", "left", "-padx", "8 0"});
}

void Header::paint_gradient() {
    // Tk reports a size of 1 for a widget not yet laid out; the bound keeps at least one row to
    // draw.
    const long width = std::max(ui_.call({"winfo", "width", canvas_}).as_long(), 1L);
    const long height = std::max(ui_.call({"winfo", "height", canvas_}).as_long(), 1L);
    // Old lines go first, or each resize would pile another set on the canvas.
    ui_.call({canvas_, "delete", "header_gradient"});
    for (long y = 0; y < height; ++y) {
        ui_.call({canvas_, "create", "line", 0, y, width, y, "-fill",
                  header_gradient_color(static_cast<int>(y), static_cast<int>(height)), "-tags", "header_gradient"});
    }
    // New canvas items are created on top, so the lines are lowered beneath the title and the
    // indicator.
    ui_.call({canvas_, "lower", "header_gradient"});
    // The item is anchored at its top right corner: on a canvas 900 wide its right edge sits at
    // 886.
    ui_.call({canvas_, "coords", work_window_, width - 14, 14});
}

// The working branch does not advance the token itself, and it ignores warning.
void Header::set_working(bool working, const std::string& detail, bool warning) {
    if (working) {
        ui_.call({led_, "configure", "-foreground", palette::WARNING});
        ui_.call({label_, "configure", "-text", "WORKING"});
        ui_.call({detail_, "configure", "-text", detail, "-foreground", palette::TEXT_SUB});
        animate();
        return;
    }
    // Ends the loop before the detail is replaced, so a pending step() returns without putting an
    // animated word in front of the new text.
    advance();
    ui_.call({led_, "configure", "-foreground", palette::READY});
    ui_.call({label_, "configure", "-text", "READY"});
    ui_.call({detail_, "configure", "-text", detail, "-foreground", warning ? palette::WARNING : palette::TEXT_SUB});
}

// Draws the first frame at once. A second call under the same token would start a second loop
// beside the first.
void Header::animate() { step(token_, 0); }

// One tick of the loop, which schedules its own successor. A stale token ends it without a timer
// to cancel: the tick already pending fires once, sees the mismatch and schedules nothing.
void Header::step(long token, long frame) {
    if (token_ != token) return;
    // The detail is recovered from the label itself: at frame 2, "Scanning.  •  web" is cut to
    // "web" and becomes "Scanning..  •  web". At frame 0 there is no separator yet and the text is
    // taken whole.
    std::string base = ui_.call({detail_, "cget", "-text"}).str();
    if (auto pos = base.find(SEPARATOR); pos != std::string::npos)
        base = base.substr(pos + std::string(SEPARATOR).size());
    ui_.call({detail_, "configure", "-text", std::string(FRAMES[frame % 4]) + SEPARATOR + base});
    timers_.after(ANIMATION_INTERVAL, [this, token, frame] { step(token, frame + 1); });
}

}  // namespace tarnwick
