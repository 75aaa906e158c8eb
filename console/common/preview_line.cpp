#include "common/preview_line.hpp"

namespace tarnwick {

PreviewLine::PreviewLine(tk::Ui& ui, std::string path, std::string script, std::string selection)
    : ui_(ui), label_(std::move(path)), script_(std::move(script)), selection_(std::move(selection)),
      timer_(ui.interp()) {
    ui_.call({"ttk::label", label_, "-style", "Sub.TLabel", "-text", ""});
    // A long line (many names apt would remove) wraps at the label's width
    // rather than running past the window's edge.
    const std::string wrap = "::tarnwick::preview_wrap" + label_;
    wrap_ = ui_.command(wrap, [this](std::span<Tcl_Obj* const> args) {
        ui_.call({label_, "configure", "-wraplength", tk::word(args, 0)});
    });
    ui_.call({"bind", label_, "<Configure>", wrap + " %w"});
}

void PreviewLine::changed(size_t ticked, std::vector<std::string> names) {
    ticked_ = ticked;
    names_ = std::move(names);
    timer_.cancel_all();
    if (ticked_ == 0) {
        runner_.forget();
        answer_.reset();
        show({});
        return;
    }
    if (answer_ && answer_->first == names_ && answer_->second.returncode == 0) {
        // The same run as the one last previewed: only the count differs.
        runner_.forget();
        show(preview_text(ticked_, answer_->second));
        return;
    }
    timer_.after(delay, [this] { ask(); });
}

void PreviewLine::machine_changed() {
    answer_.reset();
    if (ticked_ == 0) return;
    timer_.cancel_all();
    timer_.after(delay, [this] { ask(); });
}

void PreviewLine::ask() {
    if (names_.empty()) {
        // Ticked rows that the run would not be given: it would do nothing.
        runner_.forget();
        show(preview_text(ticked_, Preview{0, 0, 0, {}, 0, 0, {}}));
        return;
    }
    std::string joined;
    for (const auto& name : names_) joined += (joined.empty() ? "" : ",") + name;
    runner_.start(EngineJob{script_, {std::string(PREVIEW), selection_, joined}, limit},
                  [this, names = names_](const StatusResult& result) {
                      answer_.emplace(names, result);
                      // An answer for names no longer selected waits for the
                      // question already on its way.
                      if (names == names_ && ticked_ != 0) show(preview_text(ticked_, result));
                  });
}

void PreviewLine::show(const PreviewText& text) {
    ui_.call({label_, "configure", "-text", text.text, "-style", text.warning ? "Warning.TLabel" : "Sub.TLabel"});
}

}  // namespace tarnwick
