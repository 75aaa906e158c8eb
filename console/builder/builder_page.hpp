// The Environment Builder page: profile, modules, Dry Run and auto-save, the
// generated command, and the actions on it (save or run a launcher, save a
// playbook, start a scan of the environment).
#pragma once

#include "common/preview_line.hpp"
#include "tk/ui.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

class BuilderPage {
public:
    // What the page needs of the window around it.
    struct Hooks {
        // A message box: icon and text.
        std::function<void(const char*, const std::string&)> message;
        // Hands a launcher to a terminal; false when none could be started.
        // changes: the run may change the machine (it is no dry run), so the
        // views want to hear when it ends.
        std::function<bool(const std::string& launcher, bool changes)> launch;
        // "Scan Environment".
        std::function<void()> scan_environment;
        // An automatic launcher write failed; the text names the path and the reason.
        std::function<void(const std::string&)> auto_save_failed;
    };
    struct Paths {
        std::string script;      // the engine's entry script
        std::string generated;   // where launchers go
        std::string ansible;     // the Ansible role and playbooks
    };

    // Fills the frame at path (it exists); the selection starts as the
    // Development profile with Dry Run and auto-save on and no module ticked
    // until apply_profile runs.
    BuilderPage(tk::Ui& ui, std::string path, Paths paths, Hooks hooks);
    BuilderPage(const BuilderPage&) = delete;
    BuilderPage& operator=(const BuilderPage&) = delete;

    void apply_profile();
    void module_changed();
    std::vector<std::string> selected_modules();
    bool dry_run();
    std::string build_command();
    void refresh_command();
    // Writes the internal launcher and returns its path; throws
    // std::invalid_argument on an empty selection and FileError on a failed write.
    std::string write_launcher();
    void save_launcher();
    void run_terminal();
    void save_playbook();
    // Writes the package launcher for these packages (Dry Run as ticked here)
    // and hands it to a terminal.
    void run_packages(const std::vector<std::string>& packages);
    // Writes the launcher that refreshes the package lists and hands it to a
    // terminal.
    void run_refresh();

    const std::string& frame() const { return frame_; }
    const std::string& command_box() const { return command_text_; }
    // What the run of the ticked modules would do.
    PreviewLine& preview() { return *preview_; }

private:
    std::optional<std::string> write_launcher_for_action();
    // Writes the launcher `name` for command and hands it to a terminal, or
    // says why it could not.
    void run_launcher(const char* name, const std::string& command, bool changes);
    void command(const std::string& name, std::function<void()> fn);

    tk::Ui& ui_;
    std::string frame_;
    Paths paths_;
    Hooks hooks_;
    // Tcl variable names, generated here.
    const std::string profile_var_ = "::tarnwick::profile";
    const std::string dry_run_var_ = "::tarnwick::dry_run";
    const std::string auto_save_var_ = "::tarnwick::auto_save";
    std::vector<std::pair<std::string, std::string>> module_vars_;  // key -> variable, catalogue order
    std::string command_text_;
    std::unique_ptr<PreviewLine> preview_;
    std::vector<tk::Command> commands_;
};

}  // namespace tarnwick
