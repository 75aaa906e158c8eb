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

InventoryPage::InventoryPage(tk::Ui& ui, std::string path, std::function<void()> refresh)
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

    const std::string shell = frame_ + ".shell";
    ui_.call({"frame", shell, "-background", palette::ROW_ODD, "-highlightbackground", palette::RULE, "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", 1});
    tree_ = shell + ".tree";
    ui_.call({"ttk::treeview", tree_, "-columns", "software module state installed candidate", "-show",
              "headings", "-selectmode", "browse"});
    for (const auto& c : COLUMNS) ui_.call({tree_, "heading", c.id, "-text", c.heading});
    for (const auto& c : COLUMNS)
        ui_.call({tree_, "column", c.id, "-width", c.preferred, "-anchor", "w", "-stretch", 1});
    const std::string vbar = shell + ".vscroll";
    const std::string hbar = shell + ".hscroll";
    ui_.call({"ttk::scrollbar", vbar, "-orient", "vertical", "-command",
              tk::Obj::list({tk::Obj::text(tree_), tk::Obj::text("yview")})});
    ui_.call({"ttk::scrollbar", hbar, "-orient", "horizontal", "-command",
              tk::Obj::list({tk::Obj::text(tree_), tk::Obj::text("xview")})});
    ui_.call({tree_, "configure", "-yscrollcommand", tk::Obj::list({tk::Obj::text(vbar), tk::Obj::text("set")}),
              "-xscrollcommand", tk::Obj::list({tk::Obj::text(hbar), tk::Obj::text("set")})});
    ui_.call({"grid", tree_, "-row", 0, "-column", 0, "-sticky", "nsew"});
    ui_.call({"grid", vbar, "-row", 0, "-column", 1, "-sticky", "ns"});
    ui_.call({"grid", hbar, "-row", 1, "-column", 0, "-sticky", "ew"});
    ui_.call({"grid", "rowconfigure", shell, 0, "-weight", 1});
    ui_.call({"grid", "columnconfigure", shell, 0, "-weight", 1});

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
        row.whole = {rec.package, rec.module, state_view(rec.state, report.security_update(rec)).table_label,
                     rec.installed, rec.candidate};
        std::vector<tk::Obj> shown;
        for (size_t c = 0; c < 5; ++c) {
            row.width[c] = cell_fit_.width(row.whole[c]);
            shown.push_back(tk::Obj::text(row.whole[c]));
        }
        row.item = ui_.call({tree, insert, root, end, values, tk::Obj::list(shown)}).str();
        row_of_item_.emplace(row.item, rows_.size());
        rows_.push_back(std::move(row));
    }
    ui_.call({summary_, "configure", "-text", inventory_summary(report)});
    lay_out_columns(room_);
}

void InventoryPage::lay_out_columns(long room) {
    room_ = room;
    // Not laid out yet (its page has not been shown): nothing is cut until
    // the room is known.
    if (room <= 1) return;
    std::vector<ColumnNeed> needs;
    for (size_t c = 0; c < 5; ++c) {
        long content = 0;
        for (const auto& row : rows_) content = std::max(content, row.width[c]);
        needs.push_back({content + CELL_PADDING, COLUMNS[c].preferred,
                         heading_fit_.width(COLUMNS[c].heading) + HEADING_PADDING, 1});
    }
    const std::vector<long> widths = fit_columns(room, needs);
    for (size_t c = 0; c < 5; ++c) {
        widths_[c] = widths[c];
        ui_.call({tree_, "column", COLUMNS[c].id, "-width", widths[c], "-minwidth", needs[c].floor});
        // Only values that are cut short now, or were, change.
        const long text_room = widths[c] - CELL_PADDING;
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
    const size_t c = column.size() == 2 ? static_cast<size_t>(column[1] - '1') : 5;
    if (found == row_of_item_.end() || c >= 5 || !rows_[found->second].cut[c]) {
        tip_->hide();
        return;
    }
    tip_->rest(rows_[found->second].whole[c]);
}

void InventoryPage::scan_started() {
    ui_.call({summary_, "configure", "-text", "Refreshing installed package inventory..."});
    ui_.call({refresh_btn_, "state", "disabled"});
}

void InventoryPage::scan_ended(bool ok, const std::string& error) {
    ui_.call({refresh_btn_, "state", "!disabled"});
    if (!ok) ui_.call({summary_, "configure", "-text", "Inventory scan failed: " + error});
}

}  // namespace tarnwick
