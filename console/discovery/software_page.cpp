/*
 * Builds the software page from Tk widgets and keeps three things in step: the records of the last
 * report, the view of indices into them, and a Tcl tick variable for each record. Report text
 * enters through populate, which rebuilds records and view; the search bar and the headings later
 * rebuild just the view, through narrowed. Ticks belong to records and not to what is drawn, so
 * they outlast a change of view. Code here that changes ticks ends with count_ticks, which brings
 * the selected count and the preview line up to date. Installing, refreshing and checking are
 * passed on to the window's hooks.
 */
#include "discovery/software_page.hpp"

#include "common/palette.hpp"
#include "discovery/report.hpp"
#include "discovery/states.hpp"

#include <ctime>

namespace tarnwick {
namespace {

// A ticked row in this state goes to the engine to be installed.
bool installs(const SoftwareRow& row) { return row.state && row.state->tick == Tick::installs; }

}  // namespace

// The callbacks registered here capture this, and several of them use grid_, which is made near
// the end. They must therefore not run before the constructor is done.
SoftwarePage::SoftwarePage(tk::Ui& ui, std::string path, std::string engine, Hooks hooks)
    : ui_(ui), frame_(std::move(path)), hooks_(std::move(hooks)), age_timer_(ui.interp()) {
    command("::tarnwick::startup_scan", [this](auto) { hooks_.refresh(); });
    command("::tarnwick::run_selected_packages", [this](auto) { run_selected(); });
    command("::tarnwick::select_all_updates", [this](auto) { select_all_updates(); });
    command("::tarnwick::clear_selection", [this](auto) { clear_selection(); });
    command("::tarnwick::check_for_updates", [this](auto) { hooks_.check_for_updates(); });
    command("::tarnwick::software_sort", [this](std::span<Tcl_Obj* const> args) {
        // The heading's binding appends its column number as the one argument; sort_by checks its
        // range.
        sort_by(static_cast<int>(tk::word(args, 0).as_long()));
    });

    // The bar has two lines: the actions, then what narrows the grid and how
    // many rows are ticked.
    const std::string bar = frame_ + ".bar";
    ui_.call({"ttk::frame", bar});
    ui_.call({"pack", bar, "-fill", "x", "-pady", "0 8"});
    const std::string actions = bar + ".actions";
    ui_.call({"ttk::frame", actions});
    ui_.call({"pack", actions, "-fill", "x"});
    struct Button {
        std::string* path;
        const char* name;
        const char* text;
        const char* command;
        const char* padx;
    };
    // Each entry names the member that receives the button's path, so the loop both builds the
    // button and fills the member that later code, such as scan_started, addresses it by.
    const Button buttons[] = {
        {&refresh_btn_, "refresh", "Refresh Software State", "::tarnwick::startup_scan", "0"},
        {&install_btn_, "install", "Install / Update Selected", "::tarnwick::run_selected_packages", "6"},
        {&select_updates_btn_, "select_updates", "Select All Updates", "::tarnwick::select_all_updates", "0"},
        {&clear_btn_, "clear", "Clear Selection", "::tarnwick::clear_selection", "6"},
        {&check_updates_btn_, "check_updates", "Check for Updates", "::tarnwick::check_for_updates", "0"},
    };
    for (const auto& b : buttons) {
        *b.path = actions + "." + b.name;
        ui_.call({"ttk::button", *b.path, "-text", b.text, "-command", b.command});
        ui_.call({"pack", *b.path, "-side", "left", "-padx", b.padx});
    }
    // narrowed is passed as the callback, so a change in the bar rebuilds the view from the whole
    // of rows_ and not from the previous view.
    find_ = std::make_unique<FindBar>(ui_, bar + ".find", "software", [this] { narrowed(); });
    ui_.call({"pack", find_->frame(), "-fill", "x", "-pady", "8 0"});
    // A child of the find bar's own frame, which puts the count on the same line as the search.
    selected_label_ = find_->frame() + ".selected";
    ui_.call({"ttk::label", selected_label_, "-style", "Sub.TLabel", "-text", ""});
    ui_.call({"pack", selected_label_, "-side", "left", "-padx", 14});

    // How old the lists are, then the count line (or why a scan failed),
    // which takes the rest of the line and wraps there.
    const std::string status = frame_ + ".status";
    ui_.call({"ttk::frame", status});
    ui_.call({"pack", status, "-fill", "x", "-pady", "0 8"});
    lists_label_ = status + ".lists";
    ui_.call({"ttk::label", lists_label_, "-style", "Sub.TLabel", "-text", ""});
    ui_.call({"pack", lists_label_, "-side", "left", "-padx", "0 14", "-anchor", "n"});
    summary_ = status + ".summary";
    ui_.call({"ttk::label", summary_, "-style", "Sub.TLabel", "-text", "Waiting for inventory scan..."});
    ui_.call({"pack", summary_, "-side", "left", "-fill", "x", "-expand", 1});
    command("::tarnwick::software_summary_width", [this](std::span<Tcl_Obj* const> args) {
        ui_.call({summary_, "configure", "-wraplength", tk::word(args, 0)});
    });
    // Tk puts the label's new width in place of %w, and the command makes that the wrap length, so
    // the text is wrapped again whenever the label changes size.
    ui_.call({"bind", summary_, "<Configure>", "::tarnwick::software_summary_width %w"});

    const std::string shell = frame_ + ".shell";
    ui_.call({"frame", shell, "-background", palette::ROW_ODD, "-highlightbackground", palette::RULE, "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", 1});
    // What the ticks would install, right below the grid; the details pane,
    // when it comes, goes below this line.
    preview_ = std::make_unique<PreviewLine>(ui_, frame_ + ".preview", engine, "--packages");
    // The packer hands out room in list order. Placed before the expanding shell, the preview line
    // keeps its height when the window gets small.
    ui_.call({"pack", preview_->label(), "-side", "bottom", "-fill", "x", "-pady", "8 0", "-before", shell});
    const std::string holder = shell + ".holder";
    ui_.call({"ttk::frame", holder});
    ui_.call({"pack", holder, "-fill", "both", "-expand", 1, "-padx", 1, "-pady", 1});
    canvas_ = holder + ".canvas";
    ui_.call({"canvas", canvas_, "-background", palette::ROW_ODD, "-highlightthickness", 0});
    const std::string scrollbar = holder + ".scroll";
    // The grid keeps only the rows in view, so the scrollbar drives the grid
    // itself rather than the canvas.
    command("::tarnwick::software_yview", [this](std::span<Tcl_Obj* const> args) { grid_->yview(args); });
    ui_.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", "::tarnwick::software_yview"});
    rows_frame_ = canvas_ + ".rows";
    ui_.call({"ttk::frame", rows_frame_});
    // The item's id is kept because the resize handler needs it to stretch the rows frame to the
    // canvas; without a set width the item would take the size the frame asks for.
    window_ = ui_.call({canvas_, "create", "window", 0, 0, "-window", rows_frame_, "-anchor", "nw"}).str();

    // The grid follows the canvas's size; while its page is not shown the
    // width is not known yet, and nothing is cut short.
    command("::tarnwick::software_canvas_configured", [this](auto) {
        const long width = ui_.call({"winfo", "width", canvas_}).as_long();
        ui_.call({canvas_, "itemconfigure", window_, "-width", width});
        const bool shown = ui_.call({"winfo", "viewable", canvas_}).as_bool();
        grid_->resize(shown ? width : 0, ui_.call({"winfo", "height", canvas_}).as_long());
    });
    ui_.call({"bind", canvas_, "<Configure>", "::tarnwick::software_canvas_configured"});
    // The canvas can become visible without changing size, so Map runs the same handler, which can
    // then pass the true width in place of 0.
    ui_.call({"bind", canvas_, "<Map>", "::tarnwick::software_canvas_configured"});
    ui_.call({"pack", canvas_, "-side", "left", "-fill", "both", "-expand", 1});
    ui_.call({"pack", scrollbar, "-side", "right", "-fill", "y"});

    // The columns take their widths from what they hold (SoftwareGrid); a
    // click on a heading sorts by its column.
    for (int c = 0; c < 5; ++c) {
        const std::string header = rows_frame_ + ".h" + std::to_string(c);
        ui_.call({"ttk::label", header, "-text", GRID_COLUMNS[c].heading, "-style", "SoftwareHeader.TLabel", "-anchor",
                  "w"});
        ui_.call({"grid", header, "-row", 0, "-column", c, "-sticky", "nsew", "-padx", c == 0 ? "0" : "1 0"});
        // The column number is part of the bound script: the third heading runs
        // "::tarnwick::software_sort 2".
        ui_.call({"bind", header, "<ButtonPress-1>", "::tarnwick::software_sort " + std::to_string(c)});
    }
    grid_ = std::make_unique<SoftwareGrid>(
        ui_, rows_frame_, canvas_, scrollbar, rows_, view_,
        SoftwareGrid::Hooks{[this](size_t record) { show_details(record); }, [this] { count_ticks(); }});
    // This is the last use of engine, so it can be moved; preview_ has to be built earlier, while
    // the string still holds its value.
    details_ = std::make_unique<DetailsPane>(ui_, frame_ + ".details", std::move(engine));
}

void SoftwarePage::command(const std::string& name, tk::Callback fn) {
    // The handles live as long as the page. commands_ is declared after the grid, the panes and
    // the find bar, so it is destroyed before them.
    commands_.push_back(ui_.command(name, std::move(fn)));
}

void SoftwarePage::populate(const std::string& output) {
    // Every package gets a tick variable of its own, 0 at each fill; the grid
    // points its rows in view at the variables of the packages they show.
    ui_.unset_var(TICK_ARRAY);
    PackageReport report = read_package_records(output);
    // The counts read each record's state, so this has to come before the loop that moves the
    // records out of the report.
    std::string summary = selection_summary(report);
    if (const auto restart = read_restart_reasons(output); !restart.empty())
        summary += std::string(SUMMARY_SEPARATOR) + "Restart required (" + restart.front() + ")";
    rows_.clear();
    rows_.reserve(report.records.size());
    const tk::Obj unticked = tk::Obj::integer(0);
    for (auto& rec : report.records) {
        // rows_ grows by one in each round, so the variables are numbered from 1: the first record
        // gets tick_var(1), the second tick_var(2).
        std::string var = SoftwareGrid::tick_var(rows_.size() + 1);
        ui_.set_var(var, unticked);
        // Both lookups read rec and must come before it is moved into the row. The state pointer
        // refers to the constant STATES table, so it stays valid however rows_ grows, and is null
        // for a state outside the table.
        const bool security = report.security_update(rec);
        const StateRow* state = find_state(rec.state, security);
        rows_.push_back(SoftwareRow{std::move(rec), std::move(var), security, state});
    }
    rows_.shrink_to_fit();  // held until the next fill
    view_ = view_of(rows_, find_->text(), find_->show(), order_);
    find_->counted(view_.size(), rows_.size());
    // The call carries no data, so rows_ and view_ must both be complete by now: the old indices
    // may lie beyond the end of the new rows.
    grid_->refilled();
    // Every tick is 0 at this point, so this clears the count label and gives the preview an empty
    // list.
    count_ticks();
    ui_.call({summary_, "configure", "-text", summary});
    lists_ = report.lists;
    show_lists_age();
}

void SoftwarePage::show_lists_age() {
    // One reading of the clock serves both the text and the style, so the two cannot disagree.
    const long long now = std::time(nullptr);
    ui_.call({lists_label_, "configure", "-text", lists_age_text(lists_, now), "-style",
              lists_stale(lists_, now) ? "Warning.TLabel" : "Sub.TLabel"});
    // populate can call this while a timer is still pending. Cancelling first leaves one timer at
    // a time; without it each fill would start another chain. A report with no lists time starts
    // none.
    age_timer_.cancel_all();
    if (lists_) age_timer_.after(std::chrono::minutes(1), [this] { show_lists_age(); });
}

// Leaves rows_ and the ticks alone, so a ticked row that the search hides stays ticked and is
// still counted.
void SoftwarePage::narrowed() {
    view_ = view_of(rows_, find_->text(), find_->show(), order_);
    find_->counted(view_.size(), rows_.size());
    grid_->viewed();
}

void SoftwarePage::sort_by(int c) {
    // The number arrives from a Tcl script and is used as an enum value below, so one outside the
    // columns is ignored.
    if (c < 0 || c >= SORT_COLUMNS) return;
    order_ = clicked(order_, static_cast<SortColumn>(c));
    // All five headings are written again, because the mark may have to leave one column as it
    // appears on another.
    for (int h = 0; h < 5; ++h)
        ui_.call({rows_frame_ + ".h" + std::to_string(h), "configure", "-text",
                  GRID_COLUMNS[h].heading + std::string(sort_mark(order_, static_cast<SortColumn>(h)))});
    grid_->heading_changed();
    narrowed();
}

void SoftwarePage::count_ticks() {
    // One pass over the ticks for both the count and the names to preview.
    size_t ticked = 0;
    std::vector<std::string> names;
    for (const auto& row : rows_) {
        // Rows hidden by the search count too. A ticked row whose state does not install adds to
        // the count but not to the names: with one UPDATE_AVAILABLE row and one of an unknown
        // state ticked, the label says "2 selected" and the preview gets one name.
        if (!ui_.get_var(row.tick).as_bool()) continue;
        ++ticked;
        if (installs(row)) names.push_back(row.record.package);
    }
    ui_.call({selected_label_, "configure", "-text", ticked ? std::to_string(ticked) + " selected" : std::string()});
    preview_->changed(ticked, std::move(names));
}

void SoftwarePage::show_details(size_t record) {
    // The pane is packed at the first request and stays; later calls just change the package it
    // shows.
    if (!details_packed_) {
        // Below the grid, and given its room before the grid takes the rest.
        ui_.call({"pack", details_->frame(), "-side", "bottom", "-fill", "x", "-pady", "8 0", "-before",
                  preview_->label()});
        details_packed_ = true;
    }
    // record is an index into rows_, not a position in the view; at() throws if it is out of
    // range.
    details_->show(rows_.at(record).record.package);
}

std::vector<std::string> SoftwarePage::ticked_packages() {
    std::vector<std::string> names;
    for (const auto& row : rows_) {
        // The state is tested first, which spares a Tcl variable lookup for rows that could not be
        // installed anyway.
        if (installs(row) && ui_.get_var(row.tick).as_bool())
            names.push_back(row.record.package);
    }
    return names;
}

void SoftwarePage::select_all_updates() {
    const tk::Obj ticked = tk::Obj::integer(1);
    // The table's select_all flag decides, not whether the state installs: a PHASED row can be
    // installed but has to be ticked by hand.
    for (size_t i : view_)
        if (rows_[i].state && rows_[i].state->select_all) ui_.set_var(rows_[i].tick, ticked);
    count_ticks();
}

void SoftwarePage::clear_selection() {
    const tk::Obj unticked = tk::Obj::integer(0);
    // Goes over rows_ and not view_, since a tick left on a hidden row would still be installed.
    for (const auto& row : rows_) ui_.set_var(row.tick, unticked);
    count_ticks();
}

void SoftwarePage::run_selected() {
    const std::vector<std::string> names = ticked_packages();
    // Keeps the promise that install never gets an empty list. Ticked rows that do not install
    // also end here when nothing else is ticked.
    if (names.empty()) {
        hooks_.message("info", nothing_ticked_text());
        return;
    }
    hooks_.install(names);
}

void SoftwarePage::scan_started() {
    ui_.call({summary_, "configure", "-text", "Reading installed software and update state..."});
    ui_.call({refresh_btn_, "state", "disabled"});
}

void SoftwarePage::scan_ended(bool ok, const std::string& error) {
    // Enabled again after either outcome, so a failed scan can be repeated.
    ui_.call({refresh_btn_, "state", "!disabled"});
    // On success the summary is left alone, because populate is what writes the new counts.
    if (!ok) ui_.call({summary_, "configure", "-text", "Software scan failed: " + error});
}

}  // namespace tarnwick
