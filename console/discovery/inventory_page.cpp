/*
 * Shows the engine's package records in a table that can be searched, sorted and narrowed, with a
 * details pane for the selected package. The page runs no scan of its own: the button calls the
 * function it was given, and progress and output come in through scan_started(), scan_ended() and
 * populate(). populate() makes a row and a tree item for each record, narrowed() picks and orders
 * the items on view, and lay_out_columns() shortens values to the width. row_of_item_ leads from a
 * tree item back to its index in rows_, so both are rebuilt together.
 */
#include "discovery/inventory_page.hpp"

#include "common/palette.hpp"
#include "discovery/column_fit.hpp"
#include "discovery/report.hpp"
#include "discovery/states.hpp"

namespace tarnwick {
namespace {

struct Column {
    const char* id;
    const char* heading;
    long preferred;  // the width it keeps where the room allows
};
// The order is shared: the values in a row's whole, the numbers sent by heading clicks and the
// column numbers read in pointer_at() all index this table. A column moved here must move there
// too.
constexpr Column COLUMNS[] = {{"software", "Software", 245},
                              {"module", "Module", 165},
                              {"state", "State", 165},
                              {"installed", "Installed Version", 190},
                              {"candidate", "Repository Candidate", 210}};

constexpr const char* CELL_FONT = "TkFixedFont 10";
constexpr const char* HEADING_FONT = "TkDefaultFont 10 bold";
// Tk's treeview keeps 4 pixels either side of a cell's text; a heading has
// the "Treeview.Heading" padding of 6 either side and a 1-pixel border.
constexpr long CELL_PADDING = 8;
constexpr long HEADING_PADDING = 14;

}  // namespace

InventoryPage::InventoryPage(tk::Ui& ui, std::string path, std::string engine, std::function<void()> refresh)
    : ui_(ui), frame_(std::move(path)), refresh_(std::move(refresh)), cell_fit_(ui, CELL_FONT),
      heading_fit_(ui, HEADING_FONT) {
    commands_.push_back(ui_.command("::tarnwick::refresh_inventory", [this](auto) { refresh_(); }));
    const std::string bar = frame_ + ".bar";
    ui_.call({"ttk::frame", bar});
    ui_.call({"pack", bar, "-fill", "x", "-pady", "0 10"});
    refresh_btn_ = bar + ".refresh";
    ui_.call({"ttk::button", refresh_btn_, "-text", "Refresh Inventory", "-command",
              "::tarnwick::refresh_inventory"});
    ui_.call({"pack", refresh_btn_, "-side", "left"});
    summary_ = bar + ".summary";
    ui_.call({"ttk::label", summary_, "-style", "Sub.TLabel", "-text", "Installed package inventory"});
    // It takes the rest of the bar and wraps there, so a long message from
    // the engine can be read whole.
    ui_.call({"pack", summary_, "-side", "left", "-padx", 12, "-fill", "x", "-expand", 1});
    commands_.push_back(ui_.command("::tarnwick::inventory_summary_width", [this](std::span<Tcl_Obj* const> args) {
        ui_.call({summary_, "configure", "-wraplength", tk::word(args, 0)});
    }));
    ui_.call({"bind", summary_, "<Configure>", "::tarnwick::inventory_summary_width %w"});
    find_ = std::make_unique<FindBar>(ui_, frame_ + ".find", "inventory", [this] { narrowed(); });
    ui_.call({"pack", find_->frame(), "-fill", "x", "-pady", "0 10"});

    const std::string shell = frame_ + ".shell";
    ui_.call({"frame", shell, "-background", palette::ROW_ODD, "-highlightbackground", palette::RULE, "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", 1});
    tree_ = shell + ".tree";
    ui_.call({"ttk::treeview", tree_, "-columns", "software module state installed candidate", "-show",
              "headings", "-selectmode", "browse"});
    // Each heading sends its own index, so a click on "State" runs the sort command with 2.
    for (int c = 0; c < SORT_COLUMNS; ++c)
        ui_.call({tree_, "heading", COLUMNS[c].id, "-text", COLUMNS[c].heading, "-command",
                  "::tarnwick::inventory_sort " + std::to_string(c)});
    commands_.push_back(ui_.command("::tarnwick::inventory_sort", [this](std::span<Tcl_Obj* const> args) {
        sort_by(static_cast<int>(tk::word(args, 0).as_long()));
    }));
    commands_.push_back(ui_.command("::tarnwick::inventory_selected", [this](auto) { selected(); }));
    ui_.call({"bind", tree_, "<<TreeviewSelect>>", "::tarnwick::inventory_selected"});
    for (const auto& c : COLUMNS)
        ui_.call({tree_, "column", c.id, "-width", c.preferred, "-anchor", "w", "-stretch", 1});
    tk::grid_scrolled(ui_, shell, tree_, true);

    // The columns share the table's width by what they hold; a value cut
    // short shows whole beside the pointer.
    tip_ = std::make_unique<tk::Tooltip>(ui_, frame_ + ".tip", palette::RAISED, palette::TEXT_FIELD, CELL_FONT);
    // While the page is not shown the table's width is not known yet.
    commands_.push_back(ui_.command("::tarnwick::inventory_configured", [this](auto) {
        if (ui_.call({"winfo", "viewable", tree_}).as_bool())
            lay_out_columns(ui_.call({"winfo", "width", tree_}).as_long());
    }));
    commands_.push_back(ui_.command("::tarnwick::inventory_tip", [this](std::span<Tcl_Obj* const> args) {
        pointer_at(tk::word(args, 0).as_long(), tk::word(args, 1).as_long());
    }));
    commands_.push_back(ui_.command("::tarnwick::inventory_tip_hide", [this](auto) { tip_->hide(); }));
    ui_.call({"bind", tree_, "<Configure>", "::tarnwick::inventory_configured"});
    ui_.call({"bind", tree_, "<Map>", "::tarnwick::inventory_configured"});
    ui_.call({"bind", tree_, "<Motion>", "::tarnwick::inventory_tip %x %y"});
    ui_.call({"bind", tree_, "<Leave>", "::tarnwick::inventory_tip_hide"});
    // The pane is made now but not packed; it takes no room until selected() first shows a
    // package.
    details_ = std::make_unique<DetailsPane>(ui_, frame_ + ".details", std::move(engine));
}

void InventoryPage::populate(const std::string& output) {
    tip_->hide();
    ui_.call({tree_, "delete", ui_.call({tree_, "children", ""})});
    const PackageReport report = read_package_records(output);
    rows_.clear();
    row_of_item_.clear();
    rows_.reserve(report.records.size());
    const tk::Obj root = tk::Obj::text("");
    const tk::Obj end = tk::Obj::text("end");
    const tk::Obj values = tk::Obj::text("-values");
    const tk::Obj insert = tk::Obj::text("insert");
    const tk::Obj tree = tk::Obj::text(tree_);
    for (const auto& rec : report.records) {
        Row row;
        row.record = rec;
        // A state that is not found keeps its raw text in the table, so the row still says
        // something.
        row.state = find_state(rec.state, report.security_update(rec));
        row.whole = {rec.package, rec.module, row.state ? std::string(row.state->table_label) : rec.state,
                     rec.installed, rec.candidate};
        std::vector<tk::Obj> shown;
        for (size_t c = 0; c < 5; ++c) {
            // Measured once per value and kept, so that a resize or a new layout does not have to
            // measure all the text again.
            row.width[c] = cell_fit_.width(row.whole[c]);
            shown.push_back(tk::Obj::text(row.whole[c]));
        }
        row.item = ui_.call({tree, insert, root, end, values, tk::Obj::list(shown)}).str();
        // Must come before the push_back: the current size is the index this row is about to get,
        // 0 for the first.
        row_of_item_.emplace(row.item, rows_.size());
        rows_.push_back(std::move(row));
    }
    ui_.call({summary_, "configure", "-text", inventory_summary(report)});
    // Applies the search, choice and sort order already in force to the new rows, which were
    // inserted in the report's order.
    narrowed();
    lay_out_columns(room_);
}

// Works with indices into rows_ and rearranges only the tree's items, so the indices in
// row_of_item_ hold through every search and sort. It runs after new records, a change in the find
// bar and a click on a heading.
void InventoryPage::narrowed() {
    const std::vector<size_t> view = view_of(rows_, find_->text(), find_->show(), order_);
    std::vector<tk::Obj> items;
    items.reserve(view.size());
    for (size_t i : view) items.push_back(tk::Obj::text(rows_[i].item));
    // One call puts the rows shown in their order; the others are detached
    // (they keep their values for the next view).
    ui_.call({tree_, "children", "", tk::Obj::list(items)});
    find_->counted(view.size(), rows_.size());
}

void InventoryPage::sort_by(int c) {
    // The number arrives as text from Tcl, so it is checked before it becomes a SortColumn or an
    // index into COLUMNS.
    if (c < 0 || c >= SORT_COLUMNS) return;
    order_ = clicked(order_, static_cast<SortColumn>(c));
    // All headings are written again, not just the clicked one, so that the mark leaves the column
    // sorted before.
    for (int h = 0; h < SORT_COLUMNS; ++h)
        ui_.call({tree_, "heading", COLUMNS[h].id, "-text",
                  COLUMNS[h].heading + std::string(sort_mark(order_, static_cast<SortColumn>(h)))});
    narrowed();
}

// An empty selection changes nothing: the pane keeps the last package it showed.
void InventoryPage::selected() {
    const auto chosen = ui_.call({tree_, "selection"}).elements();
    if (chosen.empty()) return;
    const auto found = row_of_item_.find(chosen.front().str());
    if (found == row_of_item_.end()) return;
    // Packed once, ahead of the table's frame. Tk hands out space in packing order, so the pane
    // gets its height first and the expanding table takes what is left.
    if (!details_packed_) {
        ui_.call({"pack", details_->frame(), "-side", "bottom", "-fill", "x", "-pady", "8 0", "-before",
                  frame_ + ".shell"});
        details_packed_ = true;
    }
    details_->show(rows_[found->second].record.package);
}

// The widest value is sought over all rows, including those the find bar hides, so the columns
// keep their widths while the user types a search.
void InventoryPage::lay_out_columns(long room) {
    room_ = room;
    // Not laid out yet (its page has not been shown): nothing is cut until
    // the room is known.
    if (room <= 1) return;
    std::vector<ColumnNeed> needs;
    for (size_t c = 0; c < 5; ++c) {
        long content = 0;
        for (const auto& row : rows_) content = std::max(content, row.width[c]);
        // Room for the heading with its sort mark, whichever way it points.
        needs.push_back({content + CELL_PADDING, COLUMNS[c].preferred,
                         heading_fit_.width(std::string(COLUMNS[c].heading) + " \u25bc") + HEADING_PADDING, 1});
    }
    const std::vector<long> widths = fit_columns(room, needs);
    for (size_t c = 0; c < 5; ++c) {
        widths_[c] = widths[c];
        ui_.call({tree_, "column", COLUMNS[c].id, "-width", widths[c], "-minwidth", needs[c].floor});
        // Only values that are cut short now, or were, change.
        const long text_room = widths[c] - CELL_PADDING;
        // With a column of 200 pixels the text has 192: a value of 210 is shortened, one of 192
        // stays whole. Hidden rows are treated too, so they are right when they come back into
        // view.
        for (auto& row : rows_) {
            const bool cut = row.width[c] > text_room;
            if (!cut && !row.cut[c]) continue;
            row.cut[c] = cut;
            ui_.call({tree_, "set", row.item, COLUMNS[c].id,
                      cut ? cell_fit_.fit(row.whole[c], text_room) : row.whole[c]});
        }
    }
}

void InventoryPage::pointer_at(long x, long y) {
    const std::string item = ui_.call({tree_, "identify", "item", x, y}).str();
    const std::string column = ui_.call({tree_, "identify", "column", x, y}).str();  // "#1" to "#5"
    const auto found = row_of_item_.find(item);
    // "#1" gives 0 and "#5" gives 4. An empty answer gives 5, and "#0" turns into a huge number
    // when cast, so both are refused by the check on c below.
    const size_t c = column.size() == 2 ? static_cast<size_t>(column[1] - '1') : 5;
    if (found == row_of_item_.end() || c >= 5 || !rows_[found->second].cut[c]) {
        tip_->hide();
        return;
    }
    tip_->rest(rows_[found->second].whole[c]);
}

// Disables the button until scan_ended(), which has to follow on success and failure alike or the
// button stays disabled.
void InventoryPage::scan_started() {
    ui_.call({summary_, "configure", "-text", "Refreshing installed package inventory..."});
    ui_.call({refresh_btn_, "state", "disabled"});
}

void InventoryPage::scan_ended(bool ok, const std::string& error) {
    ui_.call({refresh_btn_, "state", "!disabled"});
    // After a good scan the summary is left to populate(), which writes the report's own; after a
    // failed one the old rows stay under the message.
    if (!ok) ui_.call({summary_, "configure", "-text", "Inventory scan failed: " + error});
}

}  // namespace tarnwick
