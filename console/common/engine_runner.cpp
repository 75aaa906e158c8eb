#include "common/engine_runner.hpp"

#include <thread>

namespace tarnwick {

EngineRunner::EngineRunner(bool latest_only) : latest_only_(latest_only), shared_(std::make_shared<Shared>()) {}

// The workers hold the shared state weakly: once it is gone, so is every
// answer still on its way.
EngineRunner::~EngineRunner() = default;

void EngineRunner::start(EngineJob job, Finish finish) {
    const unsigned long number = ++shared_->latest;
    ++shared_->running;
    // A later start makes every earlier answer stale for a latest-only
    // runner; the worker learns it only when its answer arrives.
    std::thread(&EngineRunner::work, std::move(job), latest_only_ ? number : 0, std::weak_ptr<Shared>(shared_),
                ui_thread_, std::move(finish))
        .detach();
}

void EngineRunner::forget() { shared_ = std::make_shared<Shared>(); }

size_t EngineRunner::running() const { return shared_->running; }

void EngineRunner::work(EngineJob job, unsigned long number, std::weak_ptr<Shared> shared, tk::UiThread ui_thread,
                        Finish finish) {
    StatusResult result = status_run(job.script, job.args, job.limit);
    ui_thread.post([shared = std::move(shared), number, finish = std::move(finish), result = std::move(result)] {
        auto state = shared.lock();
        if (!state) return;
        --state->running;
        if (number != 0 && number != state->latest) return;
        finish(result);
    });
}

}  // namespace tarnwick
