/*
 * Shows transactions in one table and the packages of the selected one in a second table below.
 * refresh() starts a background read, read_ended() takes its result, and populate() replaces the
 * runs, restores the selection and has show_selected() fill the lower table. Both tables go
 * through fill() and lay_out(), which keep the whole values beside the tree so that cells can be
 * shortened and restored as the width changes. A run is found by its row's position, so runs_ and
 * the upper table's items must stay in the same order.
 */
#include "discovery/history_page.hpp"

#include "common/palette.hpp"
#include "discovery/column_fit.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace tarnwick {
namespace {

// The fonts of the "Treeview" and "Treeview.Heading" styles. Tk's treeview
// keeps 4 pixels either side of a cell's text; a heading has the style's
// padding of 6 either side and a 1-pixel border.
constexpr const char* CELL_FONT = "TkFixedFont 10";
constexpr const char* HEADING_FONT = "TkDefaultFont 10 bold";
constexpr long CELL_PADDING = 8;
// Both sides counted: 2 * (6 + 1) = 14.
constexpr long HEADING_PADDING = 14;

constexpr const char* NO_SELECTION = "Select a transaction to see its packages";

// Leading blank lines are skipped and the line found is trimmed at both ends: "\n  E: locked
// \nmore" gives "E: locked". Text that is empty or all white space gives "unknown error", so the
// message on the page never ends in nothing.
std::string first_line(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "unknown error";
    const std::string rest = text.substr(first, text.find('\n', first) - first);
    return rest.substr(0, rest.find_last_not_of(space) + 1);
}

std::string summary_of(const std::vector<HistoryRun>& runs) {
    long failed = 0;
    // The comparison adds 1 for each run whose result is anything but exactly "ok".
    for (const auto& run : runs) failed += run.result != "ok";
    return std::to_string(runs.size()) + " transactions   \u2022   " + std::to_string(failed) + " with errors";
}

// Each text becomes its own list element, so a value with spaces, such as a command line, stays in
// one cell.
tk::Obj text_list(const std::vector<std::string>& texts) {
    std::vector<tk::Obj> objs;
    for (const auto& t : texts) objs.push_back(tk::Obj::text(t));
    return tk::Obj::list(objs);
}

// The index of a tree item among a table's items, if it is one of them.
std::optional<size_t> row_of(const std::vector<std::string>& items, const std::string& item) {
    const auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end()) return std::nullopt;
    return static_cast<size_t>(found - items.begin());
}

}  // namespace

// Commands are kept in commands_ for the life of the page, since their callbacks use its members.
// The tables are built before the tooltip and the bindings that refer to them, and the first read
// starts only when all widgets are there.
HistoryPage::HistoryPage(tk::Ui& ui, std::string path, std::string script, std::chrono::milliseconds limit)
    : ui_(ui), frame_(std::move(path)), cell_fit_(ui, CELL_FONT), heading_fit_(ui, HEADING_FONT),
      script_(std::move(script)), limit_(limit) {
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

    runs_table_.tree = frame_ + ".runs.tree";
    runs_table_.columns = {{"date", "Date", 170, "w"},          {"requested", "Requested by", 120, "w"},
                           {"what", "What", 330, "w"},          {"installed", "Installed", 80, "e"},
                           {"upgraded", "Upgraded", 80, "e"},   {"removed", "Removed", 80, "e"},
                           {"result", "Result", 120, "w"}};
    make_table(frame_ + ".runs", runs_table_, true);
    ui_.call({"bind", runs_tree(), "<<TreeviewSelect>>", "::tarnwick::history_selected"});

    packages_label_ = frame_ + ".packages_label";
    ui_.call({"ttk::label", packages_label_, "-style", "Sub.TLabel", "-text", NO_SELECTION});
    ui_.call({"pack", packages_label_, "-fill", "x", "-pady", "10 4"});
    // A long command line wraps there, to be read whole.
    commands_.push_back(ui_.command("::tarnwick::history_label_width", [this](std::span<Tcl_Obj* const> args) {
        ui_.call({packages_label_, "configure", "-wraplength", tk::word(args, 0)});
    }));
    ui_.call({"bind", packages_label_, "<Configure>", "::tarnwick::history_label_width %w"});
    packages_table_.tree = frame_ + ".packages.tree";
    packages_table_.columns = {
        {"action", "Action", 110, "w"}, {"package", "Package", 260, "w"}, {"change", "Versions", 420, "w"}};
    make_table(frame_ + ".packages", packages_table_, false);
    // Overrides the "browse" mode that make_table() gives both tables: rows here are only read,
    // and selecting one would lead nowhere.
    ui_.call({packages_tree(), "configure", "-height", 8, "-selectmode", "none"});

    tip_ = std::make_unique<tk::Tooltip>(ui_, frame_ + ".tip", palette::RAISED, palette::TEXT_FIELD, CELL_FONT);
    // The callbacks hold pointers to the two table members. These stay valid because the page can
    // be neither copied nor moved.
    for (Table* table : {&runs_table_, &packages_table_}) {
        const std::string name = table == &runs_table_ ? "runs" : "packages";
        commands_.push_back(ui_.command("::tarnwick::history_tip_" + name, [this, table](std::span<Tcl_Obj* const> args) {
            pointer_at(*table, tk::word(args, 0).as_long(), tk::word(args, 1).as_long());
        }));
        ui_.call({"bind", table->tree, "<Motion>", "::tarnwick::history_tip_" + name + " %x %y"});
        ui_.call({"bind", table->tree, "<Leave>", "::tarnwick::history_tip_hide"});
    }
    commands_.push_back(ui_.command("::tarnwick::history_tip_hide", [this](auto) { tip_->hide(); }));
    // While the page is not shown a table's width is not known yet.
    commands_.push_back(ui_.command("::tarnwick::history_configured", [this](auto) {
        for (Table* table : {&runs_table_, &packages_table_})
            if (ui_.call({"winfo", "viewable", table->tree}).as_bool())
                lay_out(*table, ui_.call({"winfo", "width", table->tree}).as_long());
    }));
    // <Configure> can come while the page is still hidden, when the handler ignores the width.
    // <Map> gives it a second chance once the tree appears, even if its size has not changed
    // since.
    for (const std::string& tree : {runs_tree(), packages_tree()})
        for (const char* event : {"<Configure>", "<Map>"}) ui_.call({"bind", tree, event, "::tarnwick::history_configured"});
    // Last, because it disables the button and writes to the summary label, and the end of the
    // read fills both tables and hides the tooltip.
    refresh();
}

void HistoryPage::make_table(const std::string& shell, Table& table, bool expand) {
    ui_.call({"frame", shell, "-background", palette::ROW_ODD, "-highlightbackground", palette::RULE, "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", expand ? 1 : 0});
    std::vector<std::string> ids;
    for (const auto& c : table.columns) ids.push_back(c.id);
    ui_.call({"ttk::treeview", table.tree, "-columns", text_list(ids), "-show", "headings", "-selectmode", "browse"});
    for (const auto& c : table.columns) {
        ui_.call({table.tree, "heading", c.id, "-text", c.heading});
        ui_.call({table.tree, "column", c.id, "-width", c.preferred, "-anchor", c.anchor, "-stretch", 1});
    }
    tk::grid_scrolled(ui_, shell, table.tree, false);
}

// Replaces all rows of a table. Afterwards values, items and cut have one entry per row in the
// same order, which lay_out() and pointer_at() rely on when they index all three with one number.
// Each row must have as many values as the table has columns.
void HistoryPage::fill(Table& table, const std::vector<std::vector<std::string>>& rows) {
    // The tooltip may be showing a value of a row that is about to go.
    tip_->hide();
    ui_.call({table.tree, "delete", ui_.call({table.tree, "children", ""})});
    table.values = rows;
    table.items.clear();
    // New rows are inserted with their whole values, so no cell starts out as cut.
    table.cut.assign(rows.size(), std::vector<bool>(table.columns.size(), false));
    const tk::Obj tree = tk::Obj::text(table.tree), insert = tk::Obj::text("insert"), root = tk::Obj::text(""),
                  end = tk::Obj::text("end"), values = tk::Obj::text("-values");
    for (const auto& row : rows) table.items.push_back(ui_.call({tree, insert, root, end, values, text_list(row)}).str());
    // The width is unchanged but the contents are not, so the columns are shared out again with
    // the last known room. Before the page was first shown that room is 0 and this only stores it
    // again.
    lay_out(table, table.room);
}

// Shares room among the columns, then shortens or restores cells to match. Widths are measured
// from the whole values, never from the text on screen, so a cell that was cut regains its full
// text when the table grows.
void HistoryPage::lay_out(Table& table, long room) {
    table.room = room;
    // Not laid out yet (its page has not been shown): nothing is cut until
    // the room is known.
    if (room <= 1) return;
    std::vector<ColumnNeed> needs;
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const long content = cell_fit_.widest(table.values.size(), [&](size_t r) { return table.values[r][c]; });
        // A column asks for its widest cell plus padding, and its heading's width serves as its
        // floor. With a widest value of 100 pixels the content need is 108.
        needs.push_back({content + CELL_PADDING, table.columns[c].preferred,
                         heading_fit_.width(table.columns[c].heading) + HEADING_PADDING, 1});
    }
    const std::vector<long> widths = fit_columns(room, needs);
    for (size_t c = 0; c < table.columns.size(); ++c) {
        ui_.call({table.tree, "column", table.columns[c].id, "-width", widths[c], "-minwidth", needs[c].floor});
        // Only values that are cut short now, or were, change.
        const long text_room = widths[c] - CELL_PADDING;
        // In a column 120 pixels wide the text has 112: a value of 130 is shortened, one of 112 is
        // left whole. A cell that stays cut is fitted again because the room may have changed, and
        // one that now fits gets its whole text back once. Cells that were whole and still are
        // cost no Tcl call.
        for (size_t r = 0; r < table.values.size(); ++r) {
            const std::string& whole = table.values[r][c];
            const bool cut = cell_fit_.width(whole) > text_room;
            if (!cut && !table.cut[r][c]) continue;
            table.cut[r][c] = cut;
            ui_.call({table.tree, "set", table.items[r], table.columns[c].id,
                      cut ? cell_fit_.fit(whole, text_room) : whole});
        }
    }
}

void HistoryPage::pointer_at(const Table& table, long x, long y) {
    const std::string item = ui_.call({table.tree, "identify", "item", x, y}).str();
    const std::string column = ui_.call({table.tree, "identify", "column", x, y}).str();  // "#1", "#2", ...
    const auto row = row_of(table.items, item);
    // Tk counts columns from 1, so "#3" gives index 2. An empty answer gives the column count, and
    // "#0" wraps round to a huge number; both fail the range check below.
    const size_t c = column.size() > 1 ? std::strtoul(column.c_str() + 1, nullptr, 10) - 1 : table.columns.size();
    // The order matters: cut may be indexed only after the row and the column are known to exist.
    if (!row || c >= table.columns.size() || !table.cut[*row][c]) {
        tip_->hide();
        return;
    }
    tip_->rest(table.values[*row][c]);
}

void HistoryPage::refresh() {
    // Reads may overlap, so they are counted rather than flagged. With two under way the first to
    // end leaves the count at 1 and the button disabled; the second enables it.
    ++reading_;
    ui_.call({refresh_btn_, "state", "disabled"});
    ui_.call({summary_, "configure", "-text", "Reading apt's history..."});
    runner_.start(EngineJob{script_, {std::string(HISTORY)}, limit_}, [this](const StatusResult& result) {
        read_ended(result.returncode, result.stdout_text, result.stderr_text);
    });
}

void HistoryPage::read_ended(int returncode, const std::string& output, const std::string& error) {
    // The check keeps the count from going negative when read_ended() is called without a
    // refresh() before it.
    if (reading_ > 0) --reading_;
    if (reading_ == 0) ui_.call({refresh_btn_, "state", "!disabled"});
    if (returncode != 0) {
        ui_.call({summary_, "configure", "-text", "History could not be read: " + first_line(error)});
        // Only the summary changes on failure; the rows, the selection and runs_ stay as the last
        // good read left them.
        return;
    }
    populate(read_history(output));
}

void HistoryPage::populate(std::vector<HistoryRun> runs) {
    // The selected transaction stays selected when it is still there.
    std::optional<HistoryRun> selected;
    // The selection is looked up while runs_ and the table's items still belong together, and the
    // run is copied because runs_ is replaced next. An index would not do: a new transaction at
    // the top moves the others down.
    const auto selection = ui_.call({runs_tree(), "selection"}).elements();
    if (!selection.empty())
        if (auto row = row_of(runs_table_.items, selection.front().str())) selected = runs_[*row];
    runs_ = std::move(runs);
    std::vector<std::vector<std::string>> rows;
    std::optional<size_t> reselect;
    for (size_t i = 0; i < runs_.size(); ++i) {
        const HistoryRun& run = runs_[i];
        rows.push_back({run.start, run.requested_by == "(none)" ? "" : run.requested_by, run.what,
                        std::to_string(run.installed), std::to_string(run.upgraded), std::to_string(run.removed),
                        run.result});
        // A run matches only when all its fields and packages are equal. If several are identical,
        // the first is taken.
        if (!reselect && selected && run == *selected) reselect = i;
    }
    fill(runs_table_, rows);
    ui_.call({summary_, "configure", "-text", summary_of(runs_)});
    // This has to follow fill(), which creates the new items; the old item names are gone by then.
    if (reselect) ui_.call({runs_tree(), "selection", "set", tk::Obj::list({tk::Obj::text(runs_table_.items[*reselect])})});
    // Called directly so that the lower table and its label are also brought up to date when
    // nothing was selected again.
    show_selected();
}

void HistoryPage::show_selected() {
    const auto selection = ui_.call({runs_tree(), "selection"}).elements();
    // No selection, or an item that is not in the table, counts as no row: the label returns to
    // its prompt and the empty rows clear the packages table.
    const auto row = selection.empty() ? std::nullopt : row_of(runs_table_.items, selection.front().str());
    std::vector<std::vector<std::string>> rows;
    if (!row) {
        ui_.call({packages_label_, "configure", "-text", NO_SELECTION});
    } else {
        const HistoryRun& run = runs_[*row];
        ui_.call({packages_label_, "configure", "-text",
                  "Packages of " + run.start + " (" + run.what + "): " + std::to_string(run.packages.size())});
        for (const auto& package : run.packages) rows.push_back({package.action, package.name, version_change(package)});
    }
    fill(packages_table_, rows);
}

}  // namespace tarnwick
