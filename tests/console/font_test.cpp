// Fixed-width text is set in a monospace face, as Tk resolves it on this
// machine's fonts: TkFixedFont asks fontconfig for the family "monospace".
#include "window_fixture.hpp"

#include <set>

using namespace tarnwick;
using namespace testing_support;

class Fonts : public Gui {
protected:
    // The families fontconfig knows as monospace.
    static std::set<std::string> monospace_families() {
        std::set<std::string> out;
        std::istringstream lines(run({"fc-list", ":spacing=mono", "family"}, {}, false).out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream names(line);  // "Name,Localised name"
            for (std::string name; std::getline(names, name, ',');) out.insert(name);
        }
        return out;
    }

    // Checks that Tk sets FONT (a font name or description) fixed-width, in a
    // family fontconfig calls monospace.
    void expect_fixed_width(const std::string& what, const std::string& font) {
        SCOPED_TRACE(what + ": " + font);
        const std::string family = call({"font", "actual", font, "-family"});
        EXPECT_EQ(call({"font", "metrics", font, "-fixed"}), "1") << family;
        EXPECT_EQ(monospace_families().count(family), 1u) << family << " is not a monospace family";
    }
};

TEST_F(Fonts, TkFixedFontIsAMonospaceFace) {
    open();
    ASSERT_FALSE(monospace_families().empty()) << "fontconfig knows no monospace font";
    expect_fixed_width("TkFixedFont", "TkFixedFont");
}

TEST_F(Fonts, FixedWidthTextOfTheWindowIsFixedWidth) {
    open();
    expect_fixed_width("the command box", call({gui->command_text, "cget", "-font"}));
    expect_fixed_width("the inventory table", call({"ttk::style", "lookup", "Treeview", "-font"}));
    expect_fixed_width("the software grid's header", call({"ttk::style", "lookup", "SoftwareHeader.TLabel", "-font"}));
    // Every cell of a filled software grid.
    gui->_populate_software(run({std::string(ENGINES_DIR) + "/report.sh"}, {}, false).out);
    std::vector<std::string> todo{gui->software_rows}, cells;
    while (!todo.empty()) {
        const std::string w = todo.back();
        todo.pop_back();
        for (const auto& child : gui->ui.call({"winfo", "children", w}).elements()) todo.push_back(child.str());
        try {
            // The header's ttk labels have no font of their own: their style's is checked above.
            if (!gui->ui.call({w, "cget", "-font"}).str().empty()) cells.push_back(w);
        } catch (const std::exception&) {
            // a frame: no text of its own
        }
    }
    ASSERT_FALSE(cells.empty());
    for (const auto& cell : cells) expect_fixed_width("grid cell " + cell, call({cell, "cget", "-font"}));
}
