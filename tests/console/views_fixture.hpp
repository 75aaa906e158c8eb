// The Software Selection and Installed Software pages of a real window:
// what their rows, cells and scrollbar show.
#pragma once

#include "screenshot.hpp"
#include "stand_ins.hpp"
#include "window_fixture.hpp"

#include "builder/catalogue.hpp"
#include "builder/launcher.hpp"
#include "builder/terminal.hpp"
#include "discovery/software_grid.hpp"

#include <algorithm>

namespace testing_support {

using namespace tarnwick;

class Views : public Gui {
protected:
    tarnwick::SoftwarePage& page() { return gui->software_page(); }
    tarnwick::InventoryPage& inventory_page() { return gui->inventory_page(); }
    std::string report() { return run({std::string(ENGINES_DIR) + "/report.sh"}, {}, false).out; }
    std::string hostile() {
        return run({std::string(ENGINES_DIR) + "/hostile.sh"}, {"TARNWICK_TEST_CANARY=" + canary()}, false).out;
    }
    std::string canary() const { return tmp / "canary"; }
    std::string cell(int row, int col) {
        return page().rows_frame() + ".r" + std::to_string(row) + "c" + std::to_string(col);
    }
    // Row r of the grid: check text, then the four label texts.
    std::vector<std::string> grid_row(int r) {
        std::vector<std::string> out{text_of(cell(r, 0))};
        for (int c = 1; c <= 4; ++c) out.push_back(text_of(cell(r, c)));
        return out;
    }
    std::vector<std::vector<std::string>> inventory() {
        std::vector<std::vector<std::string>> rows;
        for (const auto& id : gui->ui.call({inventory_page().tree(), "children", ""}).elements()) {
            std::vector<std::string> values;
            for (const auto& v : gui->ui.call({inventory_page().tree(), "item", id, "-values"}).elements())
                values.push_back(v.str());
            rows.push_back(values);
        }
        return rows;
    }
    void fill(const std::string& text) {
        gui->_populate_software(text);
        gui->_populate_inventory(text);
    }
    void tick(int r) {
        gui->ui.set_var(page().rows().at(static_cast<size_t>(r - 1)).tick, tk::Obj::integer(1));
    }
    std::string package_launcher() const { return GENERATED_DIR + "/run-tarnwick-packages.sh"; }

    int num(std::initializer_list<tk::Arg> words) { return std::stoi(call(words)); }
    std::string header(int c) { return page().rows_frame() + ".h" + std::to_string(c); }
    std::string scrollbar() { return page().canvas().substr(0, page().canvas().rfind('.')) + ".scroll"; }
    // Drives the grid the way the scrollbar does: its -command and the words.
    void scroll(std::initializer_list<std::string> words) {
        std::vector<tk::Obj> cmd;
        for (const auto& w : tk::Obj(gui->ui.call({scrollbar(), "cget", "-command"})).elements()) cmd.push_back(w);
        for (const auto& w : words) cmd.push_back(tk::Obj::text(w));
        gui->ui.call(cmd);
    }
    // The package names in the rows on screen, top to bottom.
    std::vector<std::string> shown() {
        call({"update", "idletasks"});
        std::vector<std::string> names;
        for (int s = 1; call({"winfo", "exists", cell(s, 0)}) == "1"; ++s)
            if (call({"winfo", "ismapped", cell(s, 0)}) == "1") names.push_back(text_of(cell(s, 0)));
        return names;
    }
    // The names in the rows gridded now, top to bottom, in one call.
    std::vector<std::string> gridded_names() {
        std::vector<std::string> names;
        std::vector<std::pair<int, std::string>> rows;
        for (const auto& w : gui->ui.call({"grid", "slaves", page().rows_frame(), "-column", 0}).elements()) {
            const std::string path = w.str();
            if (path == header(0)) continue;
            rows.emplace_back(std::stoi(path.substr(path.rfind(".r") + 2)), text_of(path));
        }
        std::sort(rows.begin(), rows.end());
        for (auto& [row, name] : rows) names.push_back(std::move(name));
        return names;
    }
    // Package names of a report of n packages.
    static std::string many(int n, const std::string& state = "NOT_INSTALLED") {
        std::string text;
        for (int i = 1; i <= n; ++i) text += "PACKAGE\tcore\tpkg" + std::to_string(i) + "\t" + state + "\t\t1\n";
        return text;
    }
    // Brings the page to the front and waits until its canvas has its size.
    void show_page() {
        call({gui->notebook(), "select", page().frame()});
        ASSERT_TRUE(wait_for([&] { return num({"winfo", "height", page().canvas()}) > 100; }, 5000));
        call({"update", "idletasks"});
    }
    // The rows on screen cover the canvas's height from the header down,
    // without a gap, a row past the last one needed, or a row out of order.
    ::testing::AssertionResult fills_the_height() {
        call({"update", "idletasks"});
        const int height = num({"winfo", "height", page().canvas()});
        int y = num({"winfo", "height", header(0)});
        const size_t top = page().grid().top();
        const size_t total = page().rows().size();
        int s = 1;
        for (; call({"winfo", "exists", cell(s, 0)}) == "1" && call({"winfo", "ismapped", cell(s, 0)}) == "1"; ++s) {
            const size_t record = top + static_cast<size_t>(s) - 1;
            if (record >= total || text_of(cell(s, 0)) != page().rows()[record].record.package)
                return ::testing::AssertionFailure() << "row " << s << " shows " << text_of(cell(s, 0));
            if (num({"winfo", "y", cell(s, 0)}) != y)
                return ::testing::AssertionFailure() << "row " << s << " at y " << num({"winfo", "y", cell(s, 0)})
                                                     << ", expected " << y;
            if (y >= height) return ::testing::AssertionFailure() << "row " << s << " starts below the canvas";
            y += num({"winfo", "height", cell(s, 0)});
        }
        const size_t rows = static_cast<size_t>(s - 1);
        if (top + rows < total && y < height)
            return ::testing::AssertionFailure() << "gap from " << y << " to " << height << " with rows left";
        return ::testing::AssertionSuccess();
    }
    // Scrolled to the end: the last package is the bottom row, wholly in view.
    ::testing::AssertionResult last_package_wholly_in_view() {
        const auto names = shown();
        const std::string last = page().rows().back().record.package;
        if (names.empty() || names.back() != last)
            return ::testing::AssertionFailure() << "bottom row shows " << (names.empty() ? "nothing" : names.back());
        const std::string w = cell(static_cast<int>(names.size()), 0);
        const int bottom = num({"winfo", "y", w}) + num({"winfo", "height", w});
        if (bottom > num({"winfo", "height", page().canvas()}))
            return ::testing::AssertionFailure() << last << " ends at " << bottom << ", below the canvas";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace testing_support
