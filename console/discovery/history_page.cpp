#include "discovery/history_page.hpp"

#include "discovery/status_run.hpp"

#include <thread>

namespace tarnwick {
namespace {

struct Column {
    const char* id;
    const char* heading;
    long width;
    const char* anchor;
};
constexpr Column RUN_COLUMNS[] = {{"date", "Date", 150, "w"},         {"requested", "Requested by", 120, "w"},
                                  {"what", "What", 330, "w"},         {"installed", "Installed", 80, "e"},
                                  {"upgraded", "Upgraded", 80, "e"},  {"removed", "Removed", 80, "e"},
                                  {"result", "Result", 160, "w"}};
constexpr Column PACKAGE_COLUMNS[] = {
    {"action", "Action", 110, "w"}, {"package", "Package", 260, "w"}, {"change", "Versions", 420, "w"}};

constexpr const char* NO_SELECTION = "Select a transaction to see its packages";

std::string first_line(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "unknown error";
    const std::string rest = text.substr(first, text.find('\n', first) - first);
    return rest.substr(0, rest.find_last_not_of(space) + 1);
}

std::string summary_of(const std::vector<HistoryRun>& runs) {
    long failed = 0;
    for (const auto& run : runs) failed += run.result != "ok";
    return std::to_string(runs.size()) + " transactions   \u2022   " + std::to_string(failed) + " with errors";
}

}  // namespace

HistoryPage::HistoryPage(tk::Ui& ui, std::string path, std::string script, std::chrono::milliseconds limit)
    : ui_(ui), frame_(std::move(path)), script_(std::move(script)), limit_(limit),
      self_(std::make_shared<HistoryPage*>(this)) {
    commands_.push_back(ui_.command("::tarnwick::refresh_history", [this](auto) { refresh(); }));
    commands_.push_back(ui_.command("::tarnwick::history_selected", [this](auto) { show_selected(); }));
    const std::string bar = frame_ + ".bar";
    ui_.call({"ttk::frame", bar});
    ui_.call({"pack", bar, "-fill", "x", "-pady", "0 10"});
    refresh_btn_ = bar + ".refresh";
    ui_.call({"ttk::button", refresh_btn_, "-text", "Refresh History", "-command", "::tarnwick::refresh_history"});
    ui_.call({"pack", refresh_btn_, "-side", "left"});
    summary_ = bar + ".summary";
    ui_.call({"ttk::label", summary_, "-style", "Sub.TLabel", "-text", "apt's transactions, newest first"});
    ui_.call({"pack", summary_, "-side", "left", "-padx", 12, "-fill", "x", "-expand", 1});

    runs_tree_ = frame_ + ".runs.tree";
    table(frame_ + ".runs", runs_tree_, {"date", "requested", "what", "installed", "upgraded", "removed", "result"},
          true);
    for (const auto& c : RUN_COLUMNS) {
        ui_.call({runs_tree_, "heading", c.id, "-text", c.heading});
        ui_.call({runs_tree_, "column", c.id, "-width", c.width, "-anchor", c.anchor, "-stretch", 1});
    }
    ui_.call({"bind", runs_tree_, "<<TreeviewSelect>>", "::tarnwick::history_selected"});

    packages_label_ = frame_ + ".packages_label";
    ui_.call({"ttk::label", packages_label_, "-style", "Sub.TLabel", "-text", NO_SELECTION});
    ui_.call({"pack", packages_label_, "-fill", "x", "-pady", "10 4"});
    packages_tree_ = frame_ + ".packages.tree";
    table(frame_ + ".packages", packages_tree_, {"action", "package", "change"}, false);
    for (const auto& c : PACKAGE_COLUMNS) {
        ui_.call({packages_tree_, "heading", c.id, "-text", c.heading});
        ui_.call({packages_tree_, "column", c.id, "-width", c.width, "-anchor", c.anchor, "-stretch", 1});
    }
    ui_.call({packages_tree_, "configure", "-height", 8, "-selectmode", "none"});
    refresh();
}

HistoryPage::~HistoryPage() { *self_ = nullptr; }

void HistoryPage::table(const std::string& shell, const std::string& tree, const std::vector<std::string>& ids,
                        bool expand) {
    ui_.call({"frame", shell, "-background", "#0b0505", "-highlightbackground", "#3f1110", "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", expand ? 1 : 0});
    std::vector<tk::Obj> columns;
    for (const auto& id : ids) columns.push_back(tk::Obj::text(id));
    ui_.call({"ttk::treeview", tree, "-columns", tk::Obj::list(columns), "-show", "headings", "-selectmode",
              "browse"});
    const std::string vbar = shell + ".vscroll";
    ui_.call({"ttk::scrollbar", vbar, "-orient", "vertical", "-command",
              tk::Obj::list({tk::Obj::text(tree), tk::Obj::text("yview")})});
    ui_.call({tree, "configure", "-yscrollcommand", tk::Obj::list({tk::Obj::text(vbar), tk::Obj::text("set")})});
    ui_.call({"grid", tree, "-row", 0, "-column", 0, "-sticky", "nsew"});
    ui_.call({"grid", vbar, "-row", 0, "-column", 1, "-sticky", "ns"});
    ui_.call({"grid", "rowconfigure", shell, 0, "-weight", 1});
    ui_.call({"grid", "columnconfigure", shell, 0, "-weight", 1});
}

void HistoryPage::refresh() {
    ++reading_;
    ui_.call({refresh_btn_, "state", "disabled"});
    ui_.call({summary_, "configure", "-text", "Reading apt's history..."});
    std::thread([script = script_, limit = limit_, ui_thread = ui_thread_, page = std::weak_ptr(self_)] {
        StatusResult result = status_run(script, limit, "--history");
        ui_thread.post([page, result = std::move(result)] {
            auto alive = page.lock();
            if (alive && *alive) (*alive)->read_ended(result.returncode, result.stdout_text, result.stderr_text);
        });
    }).detach();
}

void HistoryPage::read_ended(int returncode, const std::string& output, const std::string& error) {
    if (reading_ > 0) --reading_;
    if (reading_ == 0) ui_.call({refresh_btn_, "state", "!disabled"});
    if (returncode != 0) {
        ui_.call({summary_, "configure", "-text", "History could not be read: " + first_line(error)});
        return;
    }
    populate(read_history(output));
}

void HistoryPage::populate(std::vector<HistoryRun> runs) {
    // The selected transaction stays selected when it is still there.
    std::string selected_start, selected_what;
    const tk::Obj selection = ui_.call({runs_tree_, "selection"});
    if (!selection.elements().empty()) {
        const auto found = run_of_item_.find(selection.elements().front().str());
        if (found != run_of_item_.end()) {
            selected_start = runs_[found->second].start;
            selected_what = runs_[found->second].what;
        }
    }
    ui_.call({runs_tree_, "delete", ui_.call({runs_tree_, "children", ""})});
    runs_ = std::move(runs);
    run_of_item_.clear();
    std::string reselect;
    for (size_t i = 0; i < runs_.size(); ++i) {
        const HistoryRun& run = runs_[i];
        const tk::Obj values =
            tk::Obj::list({tk::Obj::text(run.start), tk::Obj::text(run.requested_by == "(none)" ? "" : run.requested_by),
                           tk::Obj::text(run.what), tk::Obj::text(std::to_string(run.installed)),
                           tk::Obj::text(std::to_string(run.upgraded)), tk::Obj::text(std::to_string(run.removed)),
                           tk::Obj::text(run.result)});
        const std::string item = ui_.call({runs_tree_, "insert", "", "end", "-values", values}).str();
        run_of_item_.emplace(item, i);
        if (reselect.empty() && !selected_start.empty() && run.start == selected_start && run.what == selected_what)
            reselect = item;
    }
    ui_.call({summary_, "configure", "-text", summary_of(runs_)});
    if (!reselect.empty()) ui_.call({runs_tree_, "selection", "set", tk::Obj::list({tk::Obj::text(reselect)})});
    show_selected();
}

void HistoryPage::show_selected() {
    ui_.call({packages_tree_, "delete", ui_.call({packages_tree_, "children", ""})});
    const tk::Obj selection = ui_.call({runs_tree_, "selection"});
    const auto found =
        selection.elements().empty() ? run_of_item_.end() : run_of_item_.find(selection.elements().front().str());
    if (found == run_of_item_.end()) {
        ui_.call({packages_label_, "configure", "-text", NO_SELECTION});
        return;
    }
    const HistoryRun& run = runs_[found->second];
    ui_.call({packages_label_, "configure", "-text",
              "Packages of " + run.start + ": " + std::to_string(run.packages.size())});
    for (const auto& package : run.packages) {
        ui_.call({packages_tree_, "insert", "", "end", "-values",
                  tk::Obj::list({tk::Obj::text(package.action), tk::Obj::text(package.name),
                                 tk::Obj::text(version_change(package))})});
    }
}

}  // namespace tarnwick
