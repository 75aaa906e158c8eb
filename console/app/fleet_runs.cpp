// The Fleet page in the window: its runs of Ansible in the background, the
// work indicator, and its launchers in a terminal, each watched for its end.
#include "app/header.hpp"
#include "app/main_window.hpp"
#include "app/runtime.hpp"
#include "builder/builder_page.hpp"
#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "builder/run_end_watch.hpp"
#include "builder/terminal.hpp"
#include "fleet/fleet_page.hpp"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

// One watched launcher run. The struct is complete only in this file, so the deleter below it is
// defined here too. Members are destroyed in reverse order: handler goes before watch, so the
// event loop stops listening on the descriptor before its owner is destroyed.
struct TarnwickGUI::FleetRunWatch {
    size_t id;
    std::unique_ptr<RunEndWatch> watch;
    std::unique_ptr<tk::FileHandler> handler;
    std::function<void(int)> ended;
};

void TarnwickGUI::FleetRunEnd::operator()(FleetRunWatch* run) const { delete run; }

// Hooks is filled by position, so these lambdas must stay in the order of its members.
void TarnwickGUI::_build_fleet() {
    FleetPage::Hooks hooks{
        [this](const char* icon, const std::string& text) { message(icon, text); },
        [this](const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
               FleetPage::Finish finish) {
            fleet_runs_->start(EngineJob{program, args, limit}, [finish = std::move(finish)](const StatusResult& r) {
                finish(r.returncode, r.stdout_text, r.stderr_text);
            });
        },
        [this](bool working, const std::string& detail) {
            // The token moves on before the indicator turns to WORKING, so a loop still running
            // from earlier work stops instead of animating beside the new one.
            if (working) header_->advance();
            _set_working(working, detail);
        },
        [this] { return builder_->dry_run(); },
        [this](const std::vector<std::string>& words, bool changes, std::function<void(int)> ended) {
            return _launch_fleet(words, changes, std::move(ended));
        },
    };
    fleet_ = std::make_unique<FleetPage>(ui, tabs_ + ".fleet", FleetPage::Paths{ANSIBLE_DIR, GENERATED_DIR},
                                         std::move(hooks));
}

// Returns false only when the terminal could not be launched. ended is kept only for a run that
// changes hosts and whose watch could be set up; otherwise it is dropped uncalled.
bool TarnwickGUI::_launch_fleet(const std::vector<std::string>& words, bool changes, std::function<void(int)> ended) {
    std::string command;
    for (const auto& w : words) command += (command.empty() ? "" : " ") + shell_quote(w);
    // The launcher has one fixed name, so each launch writes over the one before.
    const std::string launcher = GENERATED_DIR + "/" + FLEET_LAUNCHER_NAME;
    try {
        write_executable(launcher, launcher_text(command));
    } catch (const FileError& e) {
        message("error", e.what());
        return true;  // said already
    }
    std::unique_ptr<FleetRunWatch, FleetRunEnd> run;
    std::string report;
    if (changes) {
        try {
            auto watch = std::make_unique<RunEndWatch>(run_status_dir(GENERATED_DIR));
            // The report is asked for before the launch because the terminal is given it. It stays
            // empty for a run without changes or when the watch fails.
            report = watch->expect();
            run.reset(new FleetRunWatch{++fleet_watch_ids_, std::move(watch), nullptr, std::move(ended)});
        } catch (const RunEndError& e) {
            // The run still works; its hosts only wait for the next scan.
            std::fprintf(stderr, "tarnwick: %s\n", e.what());
        }
    }
    if (!launch_in_terminal(launcher, report)) return false;
    if (run) {
        const size_t id = run->id;
        // The handler captures the id rather than the pointer, so a call that comes after the
        // entry is gone finds nothing and returns.
        run->handler = std::make_unique<tk::FileHandler>(ui.interp(), run->watch->fd(), [this, id] { _fleet_run_ended(id); });
        fleet_watches_.push_back(std::move(run));
    }
    return true;
}

void TarnwickGUI::_fleet_run_ended(size_t id) {
    const auto found = std::find_if(fleet_watches_.begin(), fleet_watches_.end(),
                                    [id](const auto& run) { return run->id == id; });
    if (found == fleet_watches_.end()) return;
    const std::vector<int> statuses = (*found)->watch->collect();
    // Nothing reported yet: the entry stays and the handler waits for the next wake-up.
    if (statuses.empty()) return;
    // Its handler is running now: the watch goes once the loop is idle again.
    auto ended = std::move((*found)->ended);
    timers_.when_idle([this, id] {
        std::erase_if(fleet_watches_, [id](const auto& run) { return run->id == id; });
    });
    // Called last and from a local copy, so it no longer depends on found or on the entry in the
    // list.
    ended(statuses.front());
}

}  // namespace tarnwick
