// The History page: apt's transactions, newest first, from the engine's
// --history, with the packages of the selected one below them.
#pragma once

#include "discovery/history.hpp"
#include "tk/ui.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class HistoryPage {
public:
    // Fills the frame at path (it exists). The page reads the history of
    // script in the background, each run under limit: at once, and at every
    // refresh().
    HistoryPage(tk::Ui& ui, std::string path, std::string script, std::chrono::milliseconds limit);
    ~HistoryPage();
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
    const std::string& runs_tree() const { return runs_tree_; }
    const std::string& packages_tree() const { return packages_tree_; }
    const std::string& packages_label() const { return packages_label_; }

private:
    void populate(std::vector<HistoryRun> runs);
    void show_selected();
    // A table with its scroll bars in a bordered frame packed into the page.
    void table(const std::string& shell, const std::string& tree, const std::vector<std::string>& ids, bool expand);

    tk::Ui& ui_;
    std::string frame_, refresh_btn_, summary_, runs_tree_, packages_label_, packages_tree_;
    std::string script_;
    std::chrono::milliseconds limit_;
    std::vector<tk::Command> commands_;
    std::vector<HistoryRun> runs_;
    std::unordered_map<std::string, size_t> run_of_item_;
    int reading_ = 0;  // reads started and not ended
    tk::UiThread ui_thread_;
    std::shared_ptr<HistoryPage*> self_;  // what a read's end finds when the page is gone
};

}  // namespace tarnwick
