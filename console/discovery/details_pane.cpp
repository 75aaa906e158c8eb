/*
 * Shows the answer of a background engine run in a text widget that the user cannot edit. show
 * puts up a placeholder and starts the run; its callback, answered, parses the output and hands
 * tagged pieces to write, which replaces the whole text. waiting_ is true from the question until
 * answered is entered, whether the run succeeded or not.
 */
#include "discovery/details_pane.hpp"

#include "common/palette.hpp"
#include "common/text_parts.hpp"

namespace tarnwick {
DetailsPane::DetailsPane(tk::Ui& ui, std::string path, std::string script)
    : ui_(ui), frame_(std::move(path)), text_(frame_ + ".text"), script_(std::move(script)) {
    ui_.call({"frame", frame_, "-background", palette::ROW_ODD, "-highlightbackground", palette::RULE,
              "-highlightthickness", 1});
    // As wide as the page gives it, never wider: -width 1 asks for nothing.
    ui_.call({"text", text_, "-height", 8, "-width", 1, "-wrap", "word", "-background", palette::ROW_ODD,
              "-foreground", palette::TEXT_CELL, "-font", "TkDefaultFont 9", "-borderwidth", 0,
              "-highlightthickness", 0, "-padx", 10, "-pady", 8, "-takefocus", 0, "-cursor", ""});
    ui_.call({text_, "tag", "configure", "summary", "-font", "TkDefaultFont 10 bold", "-foreground",
              palette::TEXT_BRIGHT, "-spacing3", 4});
    ui_.call({text_, "tag", "configure", "facts", "-foreground", palette::TEXT_SUB, "-spacing1", 6});
    ui_.call({text_, "tag", "configure", "reason", "-foreground", palette::WARNING, "-spacing1", 4});
    ui_.call({"pack", text_, "-fill", "both", "-expand", 1});
    // A disabled text widget ignores insert and delete from scripts as well as from the keyboard,
    // so write has to enable it around its changes.
    ui_.call({text_, "configure", "-state", "disabled"});
}

void DetailsPane::show(const std::string& package) {
    asked_ = package;
    waiting_ = true;
    write({{"Reading the details of " + package + "...", "facts"}});
    // The callback keeps its own copy of package, because the caller's string may be gone when the
    // answer comes.
    runner_.start(EngineJob{script_, {std::string(PACKAGE_INFO), package}, limit},
                  [this, package](const StatusResult& result) { answered(package, result); });
}

void DetailsPane::answered(const std::string& package, const StatusResult& result) {
    waiting_ = false;
    if (result.returncode != 0) {
        write({{"No details of " + package + ": " + first_line(result.stderr_text), "reason"}});
        return;
    }
    const PackageInfo info = read_package_info(result.stdout_text);
    std::vector<std::pair<std::string, const char*>> parts;
    parts.emplace_back(info.summary.empty() ? package : info.summary, "summary");
    // The newline belongs to the piece it precedes, so a missing piece leaves no blank line: with
    // only a summary and a reason the text is two lines.
    if (!info.description.empty()) parts.emplace_back("\n" + info.description, "");
    if (const std::string facts = facts_line(info); !facts.empty()) parts.emplace_back("\n" + facts, "facts");
    if (!info.reason.empty()) parts.emplace_back("\n" + info.reason, "reason");
    write(parts);
}

void DetailsPane::write(const std::vector<std::pair<std::string, const char*>>& parts) {
    ui_.call({text_, "configure", "-state", "normal"});
    ui_.call({text_, "delete", "1.0", "end"});
    // One insert command takes all the pieces as alternating text and tag arguments. An empty tag
    // leaves its piece in the widget's plain style.
    std::vector<tk::Obj> insert{tk::Obj::text(text_), tk::Obj::text("insert"), tk::Obj::text("end")};
    for (const auto& [text, tag] : parts) {
        insert.push_back(tk::Obj::text(text));
        insert.push_back(tk::Obj::text(tag));
    }
    ui_.call(insert);
    ui_.call({text_, "configure", "-state", "disabled"});
}

}  // namespace tarnwick
