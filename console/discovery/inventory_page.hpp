// The Installed Software page: a read-only table of every reported package,
// narrowed by a search and a "Show:" choice, sorted by a click on a heading,
// and the details of the package of the selected row below it.
#pragma once

#include "discovery/details_pane.hpp"
#include "discovery/find_bar.hpp"
#include "discovery/record_view.hpp"
#include "tk/text_fit.hpp"
#include "tk/tooltip.hpp"
#include "tk/ui.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class InventoryPage {
public:
    // Fills the frame at path (it exists); engine: the entry script that
    // answers questions about a package; refresh runs on "Refresh Inventory".
    InventoryPage(tk::Ui& ui, std::string path, std::string engine, std::function<void()> refresh);
    InventoryPage(const InventoryPage&) = delete;
    InventoryPage& operator=(const InventoryPage&) = delete;

    // Replaces the table's rows with the packages of a report; the search,
    // the choice and the order stay.
    void populate(const std::string& report);
    // A click on the heading of column c.
    void sort_by(int c);
    // A scan has started: the summary says so and Refresh waits for its end.
    void scan_started();
    // The scan has ended; error is empty for one that succeeded, else the
    // engine's message, and a failed scan leaves the table as it was.
    void scan_ended(bool ok, const std::string& error);

    // Widget paths, for tests to look at.
    const std::string& frame() const { return frame_; }
    const std::string& refresh_button() const { return refresh_btn_; }
    const std::string& summary() const { return summary_; }
    const std::string& tree() const { return tree_; }
    const tk::Tooltip& tooltip() const { return *tip_; }
    const FindBar& find_bar() const { return *find_; }
    DetailsPane& details() { return *details_; }

private:
    // One row's record, its five values, whole, and how wide each is.
    struct Row {
        PackageRecord record;
        const StateRow* state = nullptr;
        std::string item;
        std::array<std::string, 5> whole;
        std::array<long, 5> width{};
        std::array<bool, 5> cut{};
    };
    void lay_out_columns(long room);
    void pointer_at(long x, long y);
    // The table shows the view anew from the search, the choice and the order.
    void narrowed();
    void selected();

    tk::Ui& ui_;
    std::string frame_, refresh_btn_, summary_, tree_;
    std::function<void()> refresh_;
    std::vector<tk::Command> commands_;
    tk::TextFit cell_fit_, heading_fit_;
    std::vector<Row> rows_;
    std::unordered_map<std::string, size_t> row_of_item_;
    std::array<long, 5> widths_{};
    long room_ = 0;
    std::unique_ptr<tk::Tooltip> tip_;
    SortOrder order_;
    std::unique_ptr<FindBar> find_;
    std::unique_ptr<DetailsPane> details_;
    bool details_packed_ = false;
};

}  // namespace tarnwick
