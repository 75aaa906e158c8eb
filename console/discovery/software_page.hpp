// The Software Selection page: a tickable grid of every reported package and
// "Install / Update Selected", which hands the ticked ones on. The page holds
// the report's records once, each with its tick beside it; the grid draws
// from them through the page's view (search, "Show:" and sorting), and the
// install action reads them all, shown or not.
#pragma once

#include "common/preview_line.hpp"
#include "discovery/details_pane.hpp"
#include "discovery/find_bar.hpp"
#include "discovery/record_view.hpp"
#include "discovery/software_grid.hpp"
#include "tk/ui.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class SoftwarePage {
public:
    // What the page needs of the window around it.
    struct Hooks {
        // A message box: icon and text.
        std::function<void(const char*, const std::string&)> message;
        // Installs or updates these packages (never an empty list).
        std::function<void(const std::vector<std::string>&)> install;
        // "Refresh Software State".
        std::function<void()> refresh;
        // "Check for Updates": refreshes the package lists.
        std::function<void()> check_for_updates;
    };

    // Fills the frame at path (it exists); engine: the entry script that
    // answers questions about a package.
    SoftwarePage(tk::Ui& ui, std::string path, std::string engine, Hooks hooks);
    SoftwarePage(const SoftwarePage&) = delete;
    SoftwarePage& operator=(const SoftwarePage&) = delete;

    // Replaces the packages with those of a report, every one unticked; the
    // search, the choice and the order stay.
    void populate(const std::string& report);
    // The ticked packages that can be installed or updated, in report order.
    std::vector<std::string> ticked_packages();
    // Hands the ticked packages on to be installed, or says that none is ticked.
    void run_selected();
    // Ticks every package with an update among those shown, and unticks nothing.
    void select_all_updates();
    // Unticks every package.
    void clear_selection();
    // A click on the heading of grid column c.
    void sort_by(int c);
    // A scan has started: the summary says so and Refresh waits for its end.
    void scan_started();
    // The scan has ended; error is empty for one that succeeded, else the
    // engine's message, and a failed scan leaves the grid as it was.
    void scan_ended(bool ok, const std::string& error);

    // The packages of the last fill, in report order, and the indices of
    // those shown, in the order shown.
    const std::vector<SoftwareRow>& rows() const { return rows_; }
    const std::vector<size_t>& view() const { return view_; }
    const SoftwareGrid& grid() const { return *grid_; }
    SoftwareGrid& grid() { return *grid_; }
    const FindBar& find_bar() const { return *find_; }
    DetailsPane& details() { return *details_; }
    // What installing the ticked packages would do.
    PreviewLine& preview() { return *preview_; }

    // Widget paths, for tests to look at.
    const std::string& frame() const { return frame_; }
    const std::string& refresh_button() const { return refresh_btn_; }
    const std::string& install_button() const { return install_btn_; }
    const std::string& select_updates_button() const { return select_updates_btn_; }
    const std::string& clear_button() const { return clear_btn_; }
    const std::string& check_updates_button() const { return check_updates_btn_; }
    const std::string& lists_label() const { return lists_label_; }
    const std::string& selected_label() const { return selected_label_; }
    const std::string& summary() const { return summary_; }
    const std::string& canvas() const { return canvas_; }
    const std::string& rows_frame() const { return rows_frame_; }

private:
    void command(const std::string& name, tk::Callback fn);
    // Says how old the lists are now, and again each minute.
    void show_lists_age();
    // The view anew from the search, the choice and the order.
    void narrowed();
    void count_ticks();
    void show_details(size_t record);

    tk::Ui& ui_;
    std::string frame_;
    Hooks hooks_;
    std::string refresh_btn_, install_btn_, select_updates_btn_, clear_btn_, check_updates_btn_, lists_label_,
        selected_label_, summary_, canvas_, rows_frame_, window_;
    std::vector<SoftwareRow> rows_;
    std::vector<size_t> view_;
    SortOrder order_;
    std::unique_ptr<FindBar> find_;
    std::unique_ptr<SoftwareGrid> grid_;
    std::unique_ptr<DetailsPane> details_;
    std::unique_ptr<PreviewLine> preview_;
    bool details_packed_ = false;
    std::vector<tk::Command> commands_;
    std::optional<long long> lists_;  // the report's LISTS time
    tk::Timers age_timer_;
};

}  // namespace tarnwick
