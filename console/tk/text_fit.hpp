// Texts measured in one font, and shortened with "…" where they do not fit.
#pragma once

#include "tk/ui.hpp"

#include <functional>
#include <string>
#include <unordered_map>

namespace tk {

class TextFit {
public:
    TextFit(Ui& ui, const std::string& font);

    // The width of text in pixels.
    long width(const std::string& text);
    // text itself when it is at most room pixels wide; else its longest
    // beginning, in whole characters, that fits with "…" after it.
    std::string fit(const std::string& text, long room);
    // The width of the widest of count texts, text(i) giving each. Only the
    // longest few (by characters) are measured: in a fixed-width face the
    // longest is the widest, and a few more cover characters from wider
    // fallback faces.
    long widest(size_t count, const std::function<std::string(size_t)>& text);

private:
    Ui& ui_;
    Obj font_;
    bool fixed_ = false;     // every character of the face is as wide as "0"
    long char_width_ = 0;
    long ellipsis_width_ = 0;
    // Widths measured by the font, for texts that come again (module names,
    // states, common versions); emptied when it grows large.
    std::unordered_map<std::string, long> measured_;
};

}  // namespace tk
