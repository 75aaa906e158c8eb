/*
 * Draws a long list of packages with a small pool of Tk widgets. Three kinds of index meet here: a
 * slot is a row of widgets, a position counts along the view, and a record is view_[position], an
 * index into the model. Scrolling, keys and clicks change top_ or cursor_, then show() and
 * move_cursor() call point() for the slots that no longer fit that state. Since show() skips a
 * slot whose position is unchanged, a change of view, model or column widths must go through
 * repoint_all() as well.
 */
#include "discovery/software_grid.hpp"

#include "common/palette.hpp"
#include "discovery/column_fit.hpp"
#include "discovery/states.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

constexpr const char* FONT = "TkFixedFont 10";

constexpr long WHEEL_ROWS = 3;
constexpr const char* WHEEL_TAG = "TarnwickGridWheel";

// The 1-pixel rule left of every column but the first.
long gap(int column) { return column == 0 ? 0 : 1; }

}  // namespace

// bindtags replaces the whole list, so the present tags are read first. Index 1 lies behind the
// widget's own path and ahead of its class, so the wheel bindings run before those of the class.
void SoftwareGrid::add_wheel_tag(const std::string& widget) {
    std::vector<tk::Obj> tags = ui_.call({"bindtags", widget}).elements();
    tags.insert(tags.begin() + 1, tk::Obj::text(WHEEL_TAG));
    ui_.call({"bindtags", widget, tk::Obj::list(tags)});
}

SoftwareGrid::SoftwareGrid(tk::Ui& ui, std::string rows, std::string canvas, std::string scrollbar,
                           const std::vector<SoftwareRow>& model, const std::vector<size_t>& view, Hooks hooks)
    : ui_(ui), rows_(std::move(rows)), canvas_(std::move(canvas)), scrollbar_(std::move(scrollbar)), model_(model),
      view_(view), hooks_(std::move(hooks)), fit_(ui, FONT) {
    tip_ = std::make_unique<tk::Tooltip>(ui_, rows_ + ".tip", palette::RAISED, palette::TEXT_FIELD, FONT);
    commands_.push_back(ui_.command("::tarnwick::software_tip", [this](std::span<Tcl_Obj* const> args) {
        pointer_on(static_cast<size_t>(tk::word(args, 0).as_long()), static_cast<int>(tk::word(args, 1).as_long()));
    }));
    commands_.push_back(ui_.command("::tarnwick::software_tip_hide", [this](auto) { tip_->hide(); }));
    commands_.push_back(ui_.command("::tarnwick::software_key", [this](std::span<Tcl_Obj* const> args) {
        key(tk::word(args, 0).str());
    }));
    commands_.push_back(ui_.command("::tarnwick::software_click", [this](std::span<Tcl_Obj* const> args) {
        click(static_cast<size_t>(tk::word(args, 0).as_long()), tk::word(args, 1).as_bool());
    }));
    commands_.push_back(ui_.command("::tarnwick::software_wheel", [this](std::span<Tcl_Obj* const> args) {
        wheel(tk::word(args, 0).as_long());
    }));
    // The wheel's delta comes in steps of 120 (X11 gives buttons 4 and 5 instead).
    commands_.push_back(ui_.command("::tarnwick::software_wheel_delta", [this](std::span<Tcl_Obj* const> args) {
        const long delta = tk::word(args, 0).as_long();
        // A delta of -240 scrolls down 2 * 3 = 6 rows. A touchpad's small delta, such as 30,
        // divides to 0 and is raised to one step, so it still scrolls.
        wheel(delta > 0 ? -WHEEL_ROWS * std::max(delta / 120, 1L) : WHEEL_ROWS * std::max(-delta / 120, 1L));
    }));
    commands_.push_back(ui_.command("::tarnwick::software_ticked", [this](auto) {
        if (hooks_.ticked) hooks_.ticked();
    }));
    // The canvas and every cell carry the grid's own bindings for the wheel.
    ui_.call({"bind", WHEEL_TAG, "<Button-4>", "::tarnwick::software_wheel -" + std::to_string(WHEEL_ROWS)});
    ui_.call({"bind", WHEEL_TAG, "<Button-5>", "::tarnwick::software_wheel " + std::to_string(WHEEL_ROWS)});
    ui_.call({"bind", WHEEL_TAG, "<MouseWheel>", "::tarnwick::software_wheel_delta %D"});
    add_wheel_tag(canvas_);
    const std::pair<const char*, const char*> keys[] = {
        {"<Key-Up>", "up"},     {"<Key-Down>", "down"}, {"<Key-Prior>", "prior"},    {"<Key-Next>", "next"},
        {"<Key-Home>", "home"}, {"<Key-End>", "end"},   {"<Key-space>", "space"},    {"<Key-Return>", "return"},
        {"<Key-KP_Enter>", "return"}};
    for (const auto& [event, name] : keys)
        ui_.call({"bind", canvas_, event, std::string("::tarnwick::software_key ") + name});
    // Tab stops at the grid (not at each check in view); a grid reached by
    // the keyboard highlights its top row.
    ui_.call({canvas_, "configure", "-takefocus", 1});
    ui_.call({"bind", canvas_, "<FocusIn>", "::tarnwick::software_key focus"});
    report_view();
}

// Takes a record, not a position in the view. A package whose state is outside the table shows the
// state text of its report.
std::string SoftwareGrid::cell_text(size_t record, int column) const {
    const SoftwareRow& row = model_[record];
    switch (column) {
        case 0: return row.record.package;
        case 1: return row.record.module;
        case 2: return row.state ? std::string(row.state->grid_label) : row.record.state;
        case 3: return row.record.installed;
        default: return row.record.candidate;
    }
}

// Measures the whole model, not the view, so a search does not make the columns jump.
void SoftwareGrid::measure_contents() {
    for (int c = 0; c < 5; ++c)
        content_[c] = fit_.widest(model_.size(), [&](size_t r) { return cell_text(r, c); });
}

// Needs content_ and overhead_ measured before it. It only sets the widths; cells already drawn
// keep their old cut until point() runs on them again.
void SoftwareGrid::lay_out_columns() {
    if (canvas_width_ <= 1) {
        // Not laid out yet (its page has not been shown): nothing is cut
        // until the room is known.
        widths_.clear();
        return;
    }
    std::vector<ColumnNeed> needs;
    for (int c = 0; c < 5; ++c) {
        // Read from the heading widget itself, so a new sort mark must be in its text before
        // heading_changed() is called.
        const long heading = ui_.call({"winfo", "reqwidth", rows_ + ".h" + std::to_string(c)}).as_long();
        needs.push_back({content_[c] + overhead_[c] + gap(c), GRID_COLUMNS[c].preferred, heading + gap(c),
                         GRID_COLUMNS[c].weight});
    }
    // The widths are final: as minimum sizes with weight 0 they keep Tk's grid from sharing out
    // room by itself, which would part the columns from the widths the texts were cut to.
    widths_ = fit_columns(canvas_width_, needs);
    for (int c = 0; c < 5; ++c)
        ui_.call({"grid", "columnconfigure", rows_, c, "-minsize", widths_[c], "-weight", 0, "-uniform", ""});
}

// The slot number comes from a binding made with the cell; a negative one turns huge in the cast
// to size_t and fails the range test. Only a shortened cell gets a tip.
void SoftwareGrid::pointer_on(size_t slot, int column) {
    if (slot < slots_.size() && column >= 0 && column < 5 && slots_[slot].cut[column])
        tip_->rest(slots_[slot].whole[column]);
    else
        tip_->hide();
}

std::string SoftwareGrid::tick_var(size_t r) { return std::string(TICK_ARRAY) + "(" + std::to_string(r) + ")"; }

// The caller must have put indices into the new model in the view by now. fit_slots() comes before
// the layout because the first slot made sets overhead_, and viewed() comes last to fit the texts
// to the new widths.
void SoftwareGrid::refilled() {
    top_ = 0;
    cursor_ = SIZE_MAX;
    fit_slots();
    measure_contents();
    lay_out_columns();
    viewed();
}

void SoftwareGrid::viewed() {
    // Positions of the old view mean other packages in the new one, so neither the scroll place
    // nor the highlight can be kept.
    top_ = 0;
    cursor_ = SIZE_MAX;
    tip_->hide();
    fit_slots();
    repoint_all();
    show();
}

// Rewrites slots even where their position is unchanged, because the package behind it, or the
// width of its cells, may have changed. Slots that show nothing yet are left to show().
void SoftwareGrid::repoint_all() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].shows == SIZE_MAX) continue;
        if (top_ + i < view_.size()) point(slots_[i], i + 1, top_ + i);
        // else show() takes the row out
    }
}

void SoftwareGrid::heading_changed() {
    lay_out_columns();
    refit();
}

void SoftwareGrid::key(const std::string& name) {
    if (view_.empty()) return;
    const long full = static_cast<long>(full_rows());
    // -1 stands for no highlight: the first arrow or page key then lights the top row instead of
    // moving. Steps past either end are left for move_cursor() to clamp, so "prior" from 3 with 10
    // full rows asks for -7 and gets 0.
    const long at = cursor_ == SIZE_MAX ? -1 : static_cast<long>(cursor_);
    const long last = static_cast<long>(view_.size()) - 1;
    if (name == "focus") {
        if (cursor_ == SIZE_MAX) move_cursor(static_cast<long>(top_));
    } else if (name == "up") move_cursor(at < 0 ? static_cast<long>(top_) : at - 1);
    else if (name == "down") move_cursor(at < 0 ? static_cast<long>(top_) : at + 1);
    else if (name == "prior") move_cursor(at < 0 ? static_cast<long>(top_) : at - full);
    else if (name == "next") move_cursor(at < 0 ? static_cast<long>(top_) : at + full);
    else if (name == "home") move_cursor(0);
    else if (name == "end") move_cursor(last);
    else if (cursor_ != SIZE_MAX && name == "space") {
        const SoftwareRow& row = model_[view_[cursor_]];
        if (row.state && row.state->tick == Tick::locked) return;  // a locked row stays as it is
        // Setting the variable redraws the check but does not run its -command, so the hook has to
        // be called here.
        ui_.set_var(row.tick, tk::Obj::integer(ui_.get_var(row.tick).as_bool() ? 0 : 1));
        if (hooks_.ticked) hooks_.ticked();
    } else if (cursor_ != SIZE_MAX && name == "return") {
        if (hooks_.details) hooks_.details(view_[cursor_]);
    }
}

void SoftwareGrid::click(size_t slot, bool details) {
    if (slot >= slots_.size() || slots_[slot].shows == SIZE_MAX) return;
    // The FocusIn this causes lights the top row only while nothing is highlighted, so the clicked
    // row ends up lit whether that event is handled before or after move_cursor().
    ui_.call({"focus", canvas_});
    // A press on a check must not scroll: the check's own binding ticks
    // whatever row it shows once the grid's binding has run.
    move_cursor(static_cast<long>(slots_[slot].shows), details);
    if (details && hooks_.details) hooks_.details(view_[cursor_]);
}

void SoftwareGrid::wheel(long rows) {
    // The cell under the pointer stays and merely changes its text, so no <Leave> would come to
    // take down a tip that is now out of date.
    tip_->hide();
    scroll_to(static_cast<long>(top_) + rows);
}

void SoftwareGrid::move_cursor(long position, bool into_view) {
    if (view_.empty()) return;
    // Set before scrolling, since point() compares with cursor_ to colour the rows that scroll
    // into view.
    cursor_ = static_cast<size_t>(std::clamp(position, 0L, static_cast<long>(view_.size()) - 1));
    if (into_view) {
        // Scrolls no further than needed: with top 5 and 10 full rows, position 15 is just below
        // them and moves top to 15 + 1 - 10 = 6.
        const size_t full = full_rows();
        long top = static_cast<long>(top_);
        if (cursor_ < top_) top = static_cast<long>(cursor_);
        else if (cursor_ >= top_ + full) top = static_cast<long>(cursor_ + 1 - full);
        scroll_to(top);
    }
    // The rows in view show the highlight where it now is.
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        // Only rows whose highlight is out of date are redrawn, usually the one left and the one
        // entered.
        if (slot.shows != SIZE_MAX && slot.lit != (slot.shows == cursor_)) point(slot, i + 1, slot.shows);
    }
}

void SoftwareGrid::refit() { repoint_all(); }

// A change of height alone skips the column layout and the refitting of texts, which depend on the
// width only.
void SoftwareGrid::resize(long canvas_width, long canvas_height) {
    canvas_height_ = std::max(canvas_height, 1L);
    fit_slots();
    if (canvas_width != canvas_width_) {
        canvas_width_ = canvas_width;
        lay_out_columns();
        refit();
    }
    // A taller canvas may leave top_ beyond the last useful place, and new slots are still blank;
    // this clamps the one and fills the others.
    scroll_to(static_cast<long>(top_));
}

void SoftwareGrid::yview(std::span<Tcl_Obj* const> args) {
    tip_->hide();
    const std::string how = tk::word(args, 0).str();
    if (how == "moveto") {
        double fraction = 0;
        if (Tcl_GetDoubleFromObj(ui_.interp(), tk::word(args, 1).get(), &fraction) != TCL_OK)
            throw tk::TclError("expected a fraction, got \"" + tk::word(args, 1).str() + "\"");
        // The fraction is of the whole view: 0.5 of 200 rows puts row 100 at the top.
        scroll_to(std::lround(fraction * static_cast<double>(view_.size())));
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

// With a canvas of 400, a header of 30 and rows of 25 pixels, 370 / 25 gives 14 whole rows, while
// wanted_slots() rounds up to 15. The minimum of 1 keeps page steps moving in a tiny canvas.
size_t SoftwareGrid::full_rows() const {
    if (row_height_ <= 0) return 1;
    return static_cast<size_t>(std::max((canvas_height_ - header_height_) / row_height_, 1L));
}

size_t SoftwareGrid::wanted_slots() const {
    if (row_height_ <= 0) return 1;
    const long space = std::max(canvas_height_ - header_height_, 1L);
    return static_cast<size_t>((space + row_height_ - 1) / row_height_);
}

// Makes or destroys slots until they cover the canvas, but no more than the view has rows. New
// slots stay blank until show() points them. An empty view destroys all of them, while the
// measured row height is kept.
void SoftwareGrid::fit_slots() {
    size_t want = 0;
    if (!view_.empty()) {
        // Measured before wanted_slots() is asked, which needs both the header's and a row's
        // height.
        header_height_ = ui_.call({"winfo", "reqheight", rows_ + ".h0"}).as_long();
        if (slots_.empty()) make_slot();
        if (row_height_ <= 0) {
            // Every row is one line of the same font: the first one made tells the height.
            point(slots_[0], 1, top_ < view_.size() ? top_ : 0);
            for (const auto& cell : slots_[0].cells)
                row_height_ = std::max(row_height_, ui_.call({"winfo", "reqheight", cell}).as_long());
        }
        want = std::min(view_.size(), wanted_slots());
    }
    while (slots_.size() < want) make_slot();
    // Taken from the back, so slot i stays on grid row i + 1 and the freed widget names are the
    // next that make_slot() uses.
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
              font, "-padx", 8, "-pady", 5, "-takefocus", 0, "-command", "::tarnwick::software_ticked"});
    for (int c = 1; c < 5; ++c)
        ui_.call({"label", slot.cells[c], "-anchor", "w", "-foreground", palette::TEXT_CELL, "-font", font, "-padx", 8,
                  "-pady", 5});
    // Counts from 0, as slots_ does, whereas widget names and grid rows count from 1 because the
    // header has grid row 0.
    const std::string index = std::to_string(slots_.size());
    for (int c = 0; c < 5; ++c) {
        ui_.call({"bind", slot.cells[c], "<Enter>", "::tarnwick::software_tip " + index + " " + std::to_string(c)});
        ui_.call({"bind", slot.cells[c], "<Leave>", "::tarnwick::software_tip_hide"});
        // The check keeps toggling the tick; a click beside it asks for details.
        ui_.call({"bind", slot.cells[c], "<ButtonPress-1>",
                  "::tarnwick::software_click " + index + (c == 0 ? " 0" : " 1")});
        add_wheel_tag(slot.cells[c]);
    }
    if (slots_.empty()) {
        // What a cell takes beyond its text: padding, border, the check's box.
        const long digit = fit_.width("0");
        for (int c = 0; c < 5; ++c) {
            ui_.call({slot.cells[c], "configure", "-text", "0"});
            // If "0" is 8 pixels wide and its cell asks for 31, the cell takes 23 beyond its text.
            // The trial text is replaced when point() first fills the slot.
            overhead_[c] = ui_.call({"winfo", "reqwidth", slot.cells[c]}).as_long() - digit;
        }
    }
    slots_.push_back(std::move(slot));
}

void SoftwareGrid::scroll_to(long top) {
    const size_t full = full_rows();
    // 100 rows with 14 full ones give a last top of 86, which shows 86 to 99 whole. The comparison
    // comes first because the unsigned subtraction would wrap for a short view.
    const long last_top = view_.size() > full ? static_cast<long>(view_.size() - full) : 0;
    top_ = static_cast<size_t>(std::clamp(top, 0L, last_top));
    show();
}

// With top 86 of 100 rows, a fifteenth slot would be position 100; it is taken off the grid but
// kept for scrolling back up.
void SoftwareGrid::show() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        const size_t position = top_ + i;
        if (position < view_.size()) {
            if (slot.shows != position) point(slot, i + 1, position);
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

// position must lie inside the view, and grid_row must be the slot's index plus 1. Text, tick
// variable, colour and lock are all replaced together, as the same widgets showed another package
// before.
void SoftwareGrid::point(Slot& slot, size_t grid_row, size_t position) {
    const size_t record = view_[position];
    const SoftwareRow& row = model_[record];
    // Striped by place on screen (the first row shown is odd), whatever the order.
    slot.lit = position == cursor_;
    const char* colour = slot.lit ? palette::SELECTED : position % 2 == 0 ? palette::ROW_ODD : palette::ROW_EVEN;
    const bool locked = row.state && row.state->tick == Tick::locked;
    // Read before shows is overwritten below; a slot already on the grid only needs its contents
    // changed.
    const bool gridded = slot.shows != SIZE_MAX;
    std::string shown[5];
    for (int c = 0; c < 5; ++c) {
        slot.whole[c] = cell_text(record, c);
        // The text gets what the column leaves: 200 wide with an overhead of 23 and a rule of 1
        // makes 176 pixels. Empty widths_ mean the room is unknown, so the text stays whole.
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
    slot.shows = position;
}

// The scrollbar takes the first and last fraction in view: top 50 with 14 full rows of 200 gives
// 0.25 and 0.32. An empty view reports 0 to 1, a thumb that fills the bar.
void SoftwareGrid::report_view() {
    double first = 0, last = 1;
    if (!view_.empty()) {
        const double n = static_cast<double>(view_.size());
        first = static_cast<double>(top_) / n;
        last = std::min(1.0, static_cast<double>(top_ + full_rows()) / n);
    }
    ui_.call({scrollbar_, "set", tk::Obj(Tcl_NewDoubleObj(first)), tk::Obj(Tcl_NewDoubleObj(last))});
}

}  // namespace tarnwick
