#include "discovery/software_grid.hpp"
#include "common/palette.hpp"

#include "discovery/column_fit.hpp"
#include "discovery/states.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

constexpr const char* ODD_ROW = palette::ROW_ODD;
constexpr const char* EVEN_ROW = palette::ROW_EVEN;
constexpr const char* FONT = "TkFixedFont 10";

// The 1-pixel rule left of every column but the first.
long gap(int column) { return column == 0 ? 0 : 1; }

}  // namespace

SoftwareGrid::SoftwareGrid(tk::Ui& ui, std::string rows, std::string scrollbar,
                           const std::vector<SoftwareRow>& model)
    : ui_(ui), rows_(std::move(rows)), scrollbar_(std::move(scrollbar)), model_(model), fit_(ui, FONT) {
    tip_ = std::make_unique<tk::Tooltip>(ui_, rows_ + ".tip", palette::RAISED, palette::TEXT_FIELD, FONT);
    commands_.push_back(ui_.command("::tarnwick::software_tip", [this](std::span<Tcl_Obj* const> args) {
        pointer_on(static_cast<size_t>(tk::word(args, 0).as_long()), static_cast<int>(tk::word(args, 1).as_long()));
    }));
    commands_.push_back(ui_.command("::tarnwick::software_tip_hide", [this](auto) { tip_->hide(); }));
    report_view();
}

std::string SoftwareGrid::cell_text(size_t record, int column) const {
    const SoftwareRow& row = model_[record];
    switch (column) {
        case 0: return row.record.package;
        case 1: return row.record.module;
        case 2: return state_view(row.record.state, row.security).grid_label;
        case 3: return row.record.installed;
        default: return row.record.candidate;
    }
}

void SoftwareGrid::measure_contents() {
    for (int c = 0; c < 5; ++c)
        content_[c] = fit_.widest(model_.size(), [&](size_t r) { return cell_text(r, c); });
}

void SoftwareGrid::lay_out_columns() {
    if (canvas_width_ <= 1) {
        // Not laid out yet (its page has not been shown): nothing is cut
        // until the room is known.
        widths_.clear();
        return;
    }
    std::vector<ColumnNeed> needs;
    for (int c = 0; c < 5; ++c) {
        const long heading = ui_.call({"winfo", "reqwidth", rows_ + ".h" + std::to_string(c)}).as_long();
        needs.push_back({content_[c] + overhead_[c] + gap(c), GRID_COLUMNS[c].preferred, heading + gap(c),
                         GRID_COLUMNS[c].weight});
    }
    widths_ = fit_columns(canvas_width_, needs);
    for (int c = 0; c < 5; ++c)
        ui_.call({"grid", "columnconfigure", rows_, c, "-minsize", widths_[c], "-weight", 0, "-uniform", ""});
}

void SoftwareGrid::pointer_on(size_t slot, int column) {
    if (slot < slots_.size() && column >= 0 && column < 5 && slots_[slot].cut[column])
        tip_->rest(slots_[slot].whole[column]);
    else
        tip_->hide();
}

std::string SoftwareGrid::tick_var(size_t r) { return std::string(TICK_ARRAY) + "(" + std::to_string(r) + ")"; }

void SoftwareGrid::refilled() {
    top_ = 0;
    tip_->hide();
    for (auto& slot : slots_) slot.shows = SIZE_MAX;  // every row is re-pointed
    fit_slots();
    measure_contents();
    lay_out_columns();
    refit();
    show();
}

void SoftwareGrid::refit() {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].shows != SIZE_MAX) point(slots_[i], i + 1, slots_[i].shows);
}

void SoftwareGrid::resize(long canvas_width, long canvas_height) {
    canvas_height_ = std::max(canvas_height, 1L);
    fit_slots();
    if (canvas_width != canvas_width_) {
        canvas_width_ = canvas_width;
        lay_out_columns();
        refit();
    }
    scroll_to(static_cast<long>(top_));
}

void SoftwareGrid::yview(std::span<Tcl_Obj* const> args) {
    tip_->hide();
    const std::string how = tk::word(args, 0).str();
    if (how == "moveto") {
        double fraction = 0;
        if (Tcl_GetDoubleFromObj(ui_.interp(), tk::word(args, 1).get(), &fraction) != TCL_OK)
            throw tk::TclError("expected a fraction, got \"" + tk::word(args, 1).str() + "\"");
        scroll_to(std::lround(fraction * static_cast<double>(model_.size())));
        return;
    }
    if (how == "scroll") {
        const long count = tk::word(args, 1).as_long();
        const std::string what = tk::word(args, 2).str();
        if (what != "units" && what != "pages") throw tk::TclError("expected units or pages, got \"" + what + "\"");
        const long step = what == "units" ? 1 : static_cast<long>(full_rows());
        scroll_to(static_cast<long>(top_) + count * step);
        return;
    }
    throw tk::TclError("expected moveto or scroll, got \"" + how + "\"");
}

size_t SoftwareGrid::full_rows() const {
    if (row_height_ <= 0) return 1;
    return static_cast<size_t>(std::max((canvas_height_ - header_height_) / row_height_, 1L));
}

size_t SoftwareGrid::wanted_slots() const {
    if (row_height_ <= 0) return 1;
    const long space = std::max(canvas_height_ - header_height_, 1L);
    return static_cast<size_t>((space + row_height_ - 1) / row_height_);
}

void SoftwareGrid::fit_slots() {
    size_t want = 0;
    if (!model_.empty()) {
        header_height_ = ui_.call({"winfo", "reqheight", rows_ + ".h0"}).as_long();
        if (slots_.empty()) make_slot();
        if (row_height_ <= 0) {
            // Every row is one line of the same font: the first one made tells the height.
            point(slots_[0], 1, top_ < model_.size() ? top_ : 0);
            for (const auto& cell : slots_[0].cells)
                row_height_ = std::max(row_height_, ui_.call({"winfo", "reqheight", cell}).as_long());
        }
        want = std::min(model_.size(), wanted_slots());
    }
    while (slots_.size() < want) make_slot();
    while (slots_.size() > want) {
        std::vector<tk::Obj> doomed{tk::Obj::text("destroy")};
        for (const auto& cell : slots_.back().cells) doomed.push_back(tk::Obj::text(cell));
        ui_.call(doomed);
        slots_.pop_back();
    }
}

void SoftwareGrid::make_slot() {
    Slot slot;
    const std::string base = rows_ + ".r" + std::to_string(slots_.size() + 1) + "c";
    for (int c = 0; c < 5; ++c) slot.cells[c] = base + std::to_string(c);
    const tk::Obj font = tk::Obj::text(FONT);
    ui_.call({"checkbutton", slot.cells[0], "-anchor", "w", "-justify", "left", "-foreground", palette::TEXT_FIELD,
              "-activebackground", palette::ROW_HOVER, "-activeforeground", palette::TEXT_BRIGHT, "-disabledforeground", palette::TEXT_DIMMED,
              "-selectcolor", palette::CHECK_SELECT, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-font",
              font, "-padx", 8, "-pady", 5});
    for (int c = 1; c < 5; ++c)
        ui_.call({"label", slot.cells[c], "-anchor", "w", "-foreground", palette::TEXT_CELL, "-font", font, "-padx", 8,
                  "-pady", 5});
    const std::string index = std::to_string(slots_.size());
    for (int c = 0; c < 5; ++c) {
        ui_.call({"bind", slot.cells[c], "<Enter>", "::tarnwick::software_tip " + index + " " + std::to_string(c)});
        ui_.call({"bind", slot.cells[c], "<Leave>", "::tarnwick::software_tip_hide"});
    }
    if (slots_.empty()) {
        // What a cell takes beyond its text: padding, border, the check's box.
        const long digit = fit_.width("0");
        for (int c = 0; c < 5; ++c) {
            ui_.call({slot.cells[c], "configure", "-text", "0"});
            overhead_[c] = ui_.call({"winfo", "reqwidth", slot.cells[c]}).as_long() - digit;
        }
    }
    slots_.push_back(std::move(slot));
}

void SoftwareGrid::scroll_to(long top) {
    const size_t full = full_rows();
    const long last_top = model_.size() > full ? static_cast<long>(model_.size() - full) : 0;
    top_ = static_cast<size_t>(std::clamp(top, 0L, last_top));
    show();
}

void SoftwareGrid::show() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        const size_t record = top_ + i;
        if (record < model_.size()) {
            if (slot.shows != record) point(slot, i + 1, record);
        } else if (slot.shows != SIZE_MAX) {
            // Past the last package (the bottom row, partly in view): no stale row.
            std::vector<tk::Obj> words{tk::Obj::text("grid"), tk::Obj::text("remove")};
            for (const auto& cell : slot.cells) words.push_back(tk::Obj::text(cell));
            ui_.call(words);
            slot.shows = SIZE_MAX;
        }
    }
    report_view();
}

void SoftwareGrid::point(Slot& slot, size_t grid_row, size_t record) {
    const SoftwareRow& row = model_[record];
    const size_t r = record + 1;  // the package's row number in the report
    const char* colour = r % 2 == 1 ? ODD_ROW : EVEN_ROW;
    const bool locked = state_view(row.record.state, row.security).tick == Tick::locked;
    const bool gridded = slot.shows != SIZE_MAX;
    std::string shown[5];
    for (int c = 0; c < 5; ++c) {
        slot.whole[c] = cell_text(record, c);
        shown[c] = widths_.empty() ? slot.whole[c] : fit_.fit(slot.whole[c], widths_[c] - overhead_[c] - gap(c));
        slot.cut[c] = shown[c] != slot.whole[c];
    }
    ui_.call({slot.cells[0], "configure", "-text", shown[0], "-variable", row.tick, "-background", colour, "-state",
              locked ? "disabled" : "normal"});
    for (int c = 1; c < 5; ++c) ui_.call({slot.cells[c], "configure", "-text", shown[c], "-background", colour});
    if (!gridded) {
        const long row = static_cast<long>(grid_row);
        ui_.call({"grid", slot.cells[0], "-row", row, "-column", 0, "-sticky", "nsew"});
        for (int c = 1; c < 5; ++c)
            ui_.call({"grid", slot.cells[c], "-row", row, "-column", c, "-sticky", "nsew", "-padx", "1 0"});
    }
    slot.shows = record;
}

void SoftwareGrid::report_view() {
    double first = 0, last = 1;
    if (!model_.empty()) {
        const double n = static_cast<double>(model_.size());
        first = static_cast<double>(top_) / n;
        last = std::min(1.0, static_cast<double>(top_ + full_rows()) / n);
    }
    ui_.call({scrollbar_, "set", tk::Obj(Tcl_NewDoubleObj(first)), tk::Obj(Tcl_NewDoubleObj(last))});
}

}  // namespace tarnwick
