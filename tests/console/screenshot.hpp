// Screenshots of X windows for window tests, sampled on solid fills.
#pragma once

#include "support.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace testing_support {

struct Image {
    int width = 0, height = 0;
    std::string pixels;  // RGB
    std::string at(int x, int y) const {
        char buf[8];
        const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + 3 * (static_cast<size_t>(y) * width + x);
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", p[0], p[1], p[2]);
        return buf;
    }
};

// A screenshot of an X window, read from ImageMagick's binary PPM.
inline Image screenshot(const std::string& window_id, const std::string& file) {
    Image img;
    Outcome o = run({"import", "-window", window_id, "-depth", "8", "ppm:" + file});
    if (o.status != 0) return img;
    std::string data = slurp(file);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> img.width >> img.height >> maxval;
    in.get();
    img.pixels = data.substr(static_cast<size_t>(in.tellg()));
    if (magic != "P6" || maxval != 255 || img.pixels.size() != static_cast<size_t>(img.width) * img.height * 3) img = {};
    return img;
}

// Points DISPLAY at an X server of this process's own for the scope's life, so
// that no other test's window can overlap a screenshot. The server lives as
// long as the process: Tk keeps its connection to the end.
class PrivateDisplayScope {
public:
    PrivateDisplayScope() : shared_(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {
        static PrivateDisplay display;
        ok_ = !display.name().empty();
        if (ok_) setenv("DISPLAY", display.name().c_str(), 1);
    }
    ~PrivateDisplayScope() { setenv("DISPLAY", shared_.c_str(), 1); }
    bool ok() const { return ok_; }

private:
    std::string shared_;
    bool ok_ = false;
};

}  // namespace testing_support
