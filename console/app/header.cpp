// The header's gradient and the work indicator.
#include "app/main_window.hpp"

#include <algorithm>
#include <cstdio>

namespace tarnwick {
namespace {

constexpr const char* SEPARATOR = "  \u2022  ";
constexpr const char* FRAMES[] = {"Scanning", "Scanning.", "Scanning..", "Scanning..."};
constexpr std::chrono::milliseconds ANIMATION_INTERVAL{260};

}  // namespace

std::string header_gradient_color(int y, int height) {
    struct Rgb { double r, g, b; };
    constexpr Rgb start{3, 1, 1}, middle{38, 5, 5}, end{7, 1, 1};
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

void TarnwickGUI::_paint_header_gradient() {
    const long width = std::max(ui.call({"winfo", "width", header_canvas}).as_long(), 1L);
    const long height = std::max(ui.call({"winfo", "height", header_canvas}).as_long(), 1L);
    ui.call({header_canvas, "delete", "header_gradient"});
    for (long y = 0; y < height; ++y) {
        ui.call({header_canvas, "create", "line", 0, y, width, y, "-fill",
                 header_gradient_color(static_cast<int>(y), static_cast<int>(height)), "-tags", "header_gradient"});
    }
    ui.call({header_canvas, "lower", "header_gradient"});
    ui.call({header_canvas, "coords", work_window, width - 14, 14});
}

void TarnwickGUI::_set_working(bool working, const std::string& detail) {
    if (working) {
        ui.call({work_led, "configure", "-foreground", "#f2c14e"});
        ui.call({work_label, "configure", "-text", "WORKING"});
        ui.call({work_detail, "configure", "-text", detail});
        _animate_working();
        return;
    }
    ++_work_anim;
    ui.call({work_led, "configure", "-foreground", "#62d394"});
    ui.call({work_label, "configure", "-text", "READY"});
    ui.call({work_detail, "configure", "-text", detail});
}

void TarnwickGUI::_animate_working() { _animation_step(_work_anim, 0); }

void TarnwickGUI::_animation_step(long token, long step) {
    if (_work_anim != token) return;
    std::string base = ui.call({work_detail, "cget", "-text"}).str();
    if (auto pos = base.find(SEPARATOR); pos != std::string::npos) base = base.substr(pos + std::string(SEPARATOR).size());
    ui.call({work_detail, "configure", "-text", std::string(FRAMES[step % 4]) + SEPARATOR + base});
    timers_.after(ANIMATION_INTERVAL, [this, token, step] { _animation_step(token, step + 1); });
}

}  // namespace tarnwick
