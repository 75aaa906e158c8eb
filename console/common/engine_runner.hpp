// Runs the engine in the background: a detached worker thread performs the
// run (status_run) and queues its result for the thread that made the
// runner, where the finish runs. Both status scans and the details of a
// package go through here.
#pragma once

#include "common/status_run.hpp"
#include "tk/ui.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

// What a worker thread gets: copies only, nothing of the window.
struct EngineJob {
    std::string script;
    std::vector<std::string> args;
    std::chrono::milliseconds limit = STATUS_RUN_LIMIT;
};

class EngineRunner {
public:
    using Finish = std::function<void(const StatusResult&)>;

    // latest_only: a result arrives only when no later start came after its
    // own (the answer to the question asked last); otherwise each does.
    explicit EngineRunner(bool latest_only = false);
    // Results that arrive later are dropped.
    ~EngineRunner();
    EngineRunner(const EngineRunner&) = delete;
    EngineRunner& operator=(const EngineRunner&) = delete;

    // Starts the run and returns at once; finish runs later on this thread.
    // The finish must own nothing of Tcl: it may be destroyed on the worker.
    void start(EngineJob job, Finish finish);
    // Drops every result still to come (the question is no longer asked).
    void forget();
    // Runs started and neither finished nor dropped yet.
    size_t running() const;

private:
    struct Shared {
        unsigned long latest = 0;  // number of the last start
        size_t running = 0;
    };
    static void work(EngineJob job, unsigned long number, std::weak_ptr<Shared> shared, tk::UiThread ui_thread,
                     Finish finish);
    bool latest_only_;
    std::shared_ptr<Shared> shared_;  // touched on this thread only
    tk::UiThread ui_thread_;
};

}  // namespace tarnwick
