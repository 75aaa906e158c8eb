// The line of a page's bar that narrows what the page shows: "Search:" with
// its field, "Show:" with its choices, and "Showing {n} of {m}" while either
// narrows the rows. Escape in the field empties it; Ctrl+F anywhere on the
// page puts the focus in it.
#pragma once

#include "discovery/states.hpp"
#include "tk/ui.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

class FindBar {
public:
    // Makes the frame at path (packed by the caller); name makes the
    // program's own command and variable names ("software"); changed runs
    // whenever the search text or the choice changes.
    FindBar(tk::Ui& ui, std::string path, const std::string& name, std::function<void()> changed);
    // Takes its trace and its Ctrl+F binding back: the variable and "." outlive it.
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    std::string text();
    Show show() const { return show_; }
    // Either narrows what is shown.
    bool narrows();
    // n rows of m shown: the count label says so while the view is narrowed.
    void counted(size_t n, size_t m);

    const std::string& frame() const { return frame_; }
    const std::string& entry() const { return entry_; }
    const std::string& show_box() const { return show_box_; }
    const std::string& showing() const { return showing_; }

private:
    tk::Ui& ui_;
    std::string frame_, entry_, show_box_, showing_, variable_, searched_, find_;
    std::function<void()> changed_;
    Show show_ = Show::all;
    std::vector<tk::Command> commands_;
};

}  // namespace tarnwick
