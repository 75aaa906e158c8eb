// The History page: apt's transactions, newest first, from the engine's
// --history, with the packages of the selected one below them.
#pragma once

#include "common/engine_runner.hpp"
#include "discovery/history.hpp"
#include "tk/text_fit.hpp"
#include "tk/tooltip.hpp"
#include "tk/ui.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr std::string_view HISTORY = "--history";

class HistoryPage {
public:
    // Fills the frame at path (it exists). The page reads the history of
    // script in the background, each run under limit: at once, and at every
    // refresh().
    HistoryPage(tk::Ui& ui, std::string path, std::string script, std::chrono::milliseconds limit);
    HistoryPage(const HistoryPage&) = delete;
    HistoryPage& operator=(const HistoryPage&) = delete;

    // Reads the history again on a worker thread; its end refills the page
    // on this thread. Reads that overlap each fill the page as they end.
    void refresh();
    // A read has ended: fills the page from the engine's output, or says
    // why the read failed and keeps what the page showed.
    void read_ended(int returncode, const std::string& output, const std::string& error);

    // Widget paths, for tests to look at.
    const std::string& frame() const { return frame_; }
    const std::string& refresh_button() const { return refresh_btn_; }
    const std::string& summary() const { return summary_; }
    const std::string& runs_tree() const { return runs_table_.tree; }
    const std::string& packages_tree() const { return packages_table_.tree; }
    const std::string& packages_label() const { return packages_label_; }
    const tk::Tooltip& tooltip() const { return *tip_; }

private:
    struct Column {
        const char* id;
        const char* heading;
        long preferred;  // the width it keeps where the room allows
        const char* anchor;
    };
    // A table: its columns, and its rows' whole values and items. Its columns
    // share the room it has by what they hold, and a value cut short ends
    // in "…".
    struct Table {
        std::string tree;
        std::vector<Column> columns;
        std::vector<std::string> items;
        std::vector<std::vector<std::string>> values;
        std::vector<std::vector<bool>> cut;
        long room = 0;
    };
    void populate(std::vector<HistoryRun> runs);
    void show_selected();
    // The table in a bordered frame with its scroll bar, packed into the page.
    void make_table(const std::string& shell, Table& table, bool expand);
    void fill(Table& table, const std::vector<std::vector<std::string>>& rows);
    void lay_out(Table& table, long room);
    // The pointer is at x, y of a table: a value shown cut short shows whole
    // beside it.
    void pointer_at(const Table& table, long x, long y);

    tk::Ui& ui_;
    std::string frame_, refresh_btn_, summary_, packages_label_;
    Table runs_table_, packages_table_;
    tk::TextFit cell_fit_, heading_fit_;
    std::unique_ptr<tk::Tooltip> tip_;
    std::string script_;
    std::chrono::milliseconds limit_;
    std::vector<tk::Command> commands_;
    std::vector<HistoryRun> runs_;
    int reading_ = 0;  // reads started and not ended
    // Last, so that it goes first: a read that ends after the page finds nothing.
    EngineRunner runner_;
};

}  // namespace tarnwick
