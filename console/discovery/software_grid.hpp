// The Software Selection grid as a virtual list: whatever the number of
// packages, only the rows in view exist as widgets. They are re-used while
// scrolling and re-pointed at the package now in view (its texts, its colours
// by row parity, its check state and its own tick variable), so the grid
// never grows past what the canvas shows and a refill costs no widgets. The
// grid draws the page's view: the positions it scrolls through are those of
// a list of indices into the packages, so a search or a sort re-points the
// rows in view and nothing else.
//
// A highlighted row follows the keys (Up, Down, Page Up, Page Down, Home,
// End); Space ticks or unticks it, Enter asks for its details, and so does a
// click on a cell beside its check. The mouse wheel scrolls three rows a step.
#pragma once

#include "discovery/report.hpp"
#include "discovery/states.hpp"
#include "tk/text_fit.hpp"
#include "tk/tooltip.hpp"
#include "tk/ui.hpp"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

// The Tcl array of the packages' tick variables, indexed by report row.
inline constexpr const char* TICK_ARRAY = "::tarnwick::pkg";

// One package of the report and, beside it, the Tcl variable that holds its
// tick; security when its update comes from a security archive.
struct SoftwareRow {
    PackageRecord record;
    std::string tick;
    bool security = false;
    const StateRow* state = nullptr;  // its row of the table; nullptr outside it
};

// The grid's columns: heading, the width they keep where the room allows,
// and their share of room left over.
struct GridColumn {
    const char* heading;
    long preferred;
    long weight;
};
inline constexpr std::array<GridColumn, 5> GRID_COLUMNS{{
    {"SOFTWARE", 245, 3}, {"MODULE", 180, 2}, {"STATE", 185, 2}, {"INSTALLED", 165, 2}, {"CANDIDATE", 165, 2}}};

class SoftwareGrid {
public:
    // What the grid tells the page.
    struct Hooks {
        std::function<void(size_t record)> details;  // a row's details are asked for
        std::function<void()> ticked;                // a tick changed
    };
    // rows: the frame in the canvas that holds the header row (grid row 0)
    // and the rows in view; canvas: the canvas that holds it, which takes the
    // keyboard focus; scrollbar: the vertical ttk::scrollbar; model: the
    // packages, and view: the indices of those shown, in their order, both
    // owned by the caller, which calls refilled() whenever it has replaced
    // the packages and viewed() whenever only the view changed.
    SoftwareGrid(tk::Ui& ui, std::string rows, std::string canvas, std::string scrollbar,
                 const std::vector<SoftwareRow>& model, const std::vector<size_t>& view, Hooks hooks);

    // The tick variable of the package in report row r (from 1).
    static std::string tick_var(size_t r);

    // Shows the model from the top; its tick variables must exist.
    void refilled();
    // Shows the view from the top, the columns as they were.
    void viewed();
    // A heading's text changed (its sort mark): the columns fit again.
    void heading_changed();
    // The keys of the grid: "up", "down", "prior", "next", "home", "end",
    // "space" and "return".
    void key(const std::string& name);
    // A click on row slot (from 0) of those in view: highlights it; details
    // when the click was beside the check.
    void click(size_t slot, bool details);
    // Scrolls by n rows (negative: up).
    void wheel(long rows);
    // The canvas's size in pixels: the columns share its width, and its
    // height says how many rows fit.
    void resize(long canvas_width, long canvas_height);
    // The scrollbar protocol: "moveto fraction" or "scroll n units|pages".
    void yview(std::span<Tcl_Obj* const> args);

    size_t top() const { return top_; }
    // The position in the view of the highlighted row; SIZE_MAX: none.
    size_t cursor() const { return cursor_; }
    size_t rows_in_view() const { return slots_.size(); }
    // The widths the columns have now.
    const std::vector<long>& column_widths() const { return widths_; }
    const tk::Tooltip& tooltip() const { return *tip_; }

private:
    struct Slot {
        std::string cells[5];  // the check, then the four labels
        std::string whole[5];  // each cell's whole text
        bool cut[5] = {};      // shown shortened
        size_t shows = SIZE_MAX;   // position in the view shown; SIZE_MAX: none (not gridded)
        bool lit = false;          // drawn as the highlighted row
    };
    std::string cell_text(size_t record, int column) const;
    void measure_contents();
    void lay_out_columns();
    // Points every row in view at its package again, its texts fitted anew.
    void refit();
    void pointer_on(size_t slot, int column);
    size_t full_rows() const;      // rows that fit whole below the header
    size_t wanted_slots() const;   // rows that cover the canvas, the last one partly
    void fit_slots();
    void make_slot();
    void scroll_to(long top);
    void show();
    void point(Slot& slot, size_t grid_row, size_t position);
    void report_view();
    void repoint_all();
    // Puts the grid's wheel bindings after the widget's own.
    void add_wheel_tag(const std::string& widget);
    // Highlights the row at position, scrolled into view unless not into_view.
    void move_cursor(long position, bool into_view = true);

    tk::Ui& ui_;
    std::string rows_, canvas_, scrollbar_;
    const std::vector<SoftwareRow>& model_;
    const std::vector<size_t>& view_;
    Hooks hooks_;
    size_t cursor_ = SIZE_MAX;
    std::vector<Slot> slots_;
    size_t top_ = 0;
    long canvas_height_ = 1;
    long header_height_ = 0;
    long row_height_ = 0;   // measured on the first row made
    long canvas_width_ = 0;
    tk::TextFit fit_;
    long overhead_[5] = {};   // a cell's width beyond its text
    long content_[5] = {};    // the widest text of each column in the model
    std::vector<long> widths_;
    std::unique_ptr<tk::Tooltip> tip_;
    std::vector<tk::Command> commands_;
};

}  // namespace tarnwick
