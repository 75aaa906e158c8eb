// The Installed Software page: a read-only table of every reported package.
#pragma once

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
    // Fills the frame at path (it exists); refresh runs on "Refresh Inventory".
    InventoryPage(tk::Ui& ui, std::string path, std::function<void()> refresh);
    InventoryPage(const InventoryPage&) = delete;
    InventoryPage& operator=(const InventoryPage&) = delete;

    // Replaces the table's rows with the packages of a report.
    void populate(const std::string& report);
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

private:
    // One row's five values, whole, and how wide each is.
    struct Row {
        std::string item;
        std::array<std::string, 5> whole;
        std::array<long, 5> width{};
        std::array<bool, 5> cut{};
    };
    void lay_out_columns(long room);
    void pointer_at(long x, long y);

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
};

}  // namespace tarnwick
