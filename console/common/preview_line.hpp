// A page's line of what the run of its selection would do: it follows the
// selection a moment after the last change, asks the engine's "--preview" in
// the background and shows the answer to the question asked last. Nothing
// here waits for the engine: the page's buttons act at once whatever the
// line is doing.
#pragma once

#include "common/engine_runner.hpp"
#include "common/preview.hpp"
#include "tk/ui.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// How long the selection must rest before it is previewed.
inline constexpr std::chrono::milliseconds PREVIEW_DELAY{300};

class PreviewLine {
public:
    // Makes the label at path (the caller packs it, -fill x); selection: the
    // engine option that names what is previewed ("--packages", "--modules").
    PreviewLine(tk::Ui& ui, std::string path, std::string script, std::string selection);
    PreviewLine(const PreviewLine&) = delete;
    PreviewLine& operator=(const PreviewLine&) = delete;

    // The selection is now `ticked` rows, of which names are what the run
    // would be given. No tick empties the line at once; otherwise the line
    // is asked for anew once no further change has come for `delay`.
    void changed(size_t ticked, std::vector<std::string> names);
    // The machine has changed (a report after a run): the same selection is
    // asked for anew.
    void machine_changed();

    const std::string& label() const { return label_; }
    // Previews asked for whose answer is still to come.
    size_t running() const { return runner_.running(); }

    std::chrono::milliseconds delay = PREVIEW_DELAY;
    std::chrono::milliseconds limit = PREVIEW_LIMIT;

private:
    void ask();
    void show(const PreviewText& text);

    tk::Ui& ui_;
    std::string label_, script_, selection_;
    size_t ticked_ = 0;
    std::vector<std::string> names_;
    // The last answer, and the names it is for.
    std::optional<std::pair<std::vector<std::string>, StatusResult>> answer_;
    tk::Timers timer_;
    tk::Command wrap_;
    EngineRunner runner_{true};
};

}  // namespace tarnwick
