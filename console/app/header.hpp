// The window's header: a gradient band with the title and, at its right, the
// work indicator (READY or WORKING, with a detail text that animates while
// work runs).
#pragma once

#include "tk/ui.hpp"

#include <string>

namespace tarnwick {

class Header {
public:
    // Makes the header canvas at path (packed into its parent) and the indicator in it.
    Header(tk::Ui& ui, tk::Timers& timers, std::string path);
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;

    // Repaints the gradient for the canvas's size and keeps the indicator at its right.
    void paint_gradient();
    // WORKING with detail and a running animation, or READY with detail.
    // READY advances the animation token, which ends every running loop.
    // warning: the detail is news the user must act on (a restart), shown
    // in the theme's warning colour; work in progress never is.
    void set_working(bool working, const std::string& detail, bool warning = false);
    // Starts an animation loop bound to the token's current value.
    void animate();
    // Advances the animation token by one; whoever turns the indicator to
    // WORKING does this just before.
    void advance() { ++token_; }
    long token() const { return token_; }

    // Widget paths, for the window to lay out and for tests to look at.
    const std::string& canvas() const { return canvas_; }
    const std::string& work_frame() const { return work_frame_; }
    const std::string& work_window() const { return work_window_; }
    const std::string& led() const { return led_; }
    const std::string& label() const { return label_; }
    const std::string& detail() const { return detail_; }

private:
    void step(long token, long frame);

    tk::Ui& ui_;
    tk::Timers& timers_;
    std::string canvas_, work_frame_, work_window_, led_, label_, detail_;
    long token_ = 0;
    tk::Command paint_;
};

// The colour of pixel row y of a header `height` rows high, as "#rrggbb".
std::string header_gradient_color(int y, int height);

}  // namespace tarnwick
