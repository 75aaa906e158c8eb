// A small window beside the pointer that shows a whole text once the pointer
// has rested on what shows it shortened.
#pragma once

#include "tk/ui.hpp"

#include <chrono>
#include <string>

namespace tk {

class Tooltip {
public:
    // Makes the (withdrawn) toplevel at path; it goes with its parent.
    Tooltip(Ui& ui, std::string path, const std::string& background, const std::string& foreground,
            const std::string& font);
    Tooltip(const Tooltip&) = delete;
    Tooltip& operator=(const Tooltip&) = delete;

    // The pointer has come to rest on something that holds text: shows it
    // after a short rest, unless hide() comes first.
    void rest(const std::string& text);
    void hide();

    const std::string& path() const { return path_; }
    const std::string& label() const { return label_; }

    static constexpr std::chrono::milliseconds DELAY{500};

private:
    void show();
    Ui& ui_;
    Timers timers_;
    std::string path_, label_;
    std::string pending_;  // the text of the rest under way, or shown
};

}  // namespace tk
