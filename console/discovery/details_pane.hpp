// The details of one package below a page's list: its summary in bold, its
// long description, what it takes and where it comes from, and why it has
// its state, all in the engine's words ("--package-info NAME", asked in the
// background; only the answer for the package asked last is shown).
#pragma once

#include "common/engine_runner.hpp"
#include "discovery/package_info.hpp"
#include "tk/ui.hpp"

#include <string>

namespace tarnwick {

class DetailsPane {
public:
    // Makes the frame at path; the caller packs it, and the pane shows
    // itself there at its first question.
    DetailsPane(tk::Ui& ui, std::string path, std::string script);
    DetailsPane(const DetailsPane&) = delete;
    DetailsPane& operator=(const DetailsPane&) = delete;

    // Asks for the details of package; an answer to an earlier question that
    // comes after this one is dropped.
    void show(const std::string& package);

    // The package asked about last, and whether its answer is still to come.
    const std::string& asked() const { return asked_; }
    bool waiting() const { return waiting_; }
    const std::string& frame() const { return frame_; }
    const std::string& text() const { return text_; }

    std::chrono::milliseconds limit = PACKAGE_INFO_LIMIT;

private:
    void answered(const std::string& package, const StatusResult& result);
    // Replaces the text: pairs of a text and its tag ("" for none).
    void write(const std::vector<std::pair<std::string, const char*>>& parts);

    tk::Ui& ui_;
    std::string frame_, text_, script_, asked_;
    bool waiting_ = false;
    EngineRunner runner_{true};
};

}  // namespace tarnwick
