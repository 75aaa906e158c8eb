// Fixed-width text is set in a monospace face, as Tk resolves it on this
// machine's fonts: TkFixedFont asks fontconfig for the family "monospace".
// What counts is what the reader sees, that narrow and wide glyphs advance
// alike; fontconfig's spacing property is no guide, since some monospace faces
// (Noto Sans Mono among them) do not carry it, and Tk's "font metrics -fixed"
// reads it.
#include "window_fixture.hpp"

using namespace tarnwick;
using namespace testing_support;

class Fonts : public Gui {
protected:
    // Narrow and wide glyphs, punctuation and digits.
    static constexpr const char* SAMPLES[] = {"iiii", "WWWW", "....", "MMMM", "llll", "mmmm", "0000", "1111", "0123"};

    std::string family_of(const std::string& font) { return call({"font", "actual", font, "-family"}); }

    // Checks that Tk sets FONT (a font name or description) in the face of
    // TkFixedFont, and that every sample string takes the same width in it.
    void expect_fixed_width(const std::string& what, const std::string& font) {
        SCOPED_TRACE(what + ": " + font);
        const std::string family = family_of(font);
        EXPECT_EQ(family, family_of("TkFixedFont"));
        EXPECT_NE(family, family_of("TkDefaultFont")) << "the proportional default face";
        const int width = std::stoi(call({"font", "measure", font, SAMPLES[0]}));
        EXPECT_GT(width, 0);
        for (const char* sample : SAMPLES)
            EXPECT_EQ(std::stoi(call({"font", "measure", font, sample})), width)
                << '"' << sample << "\" against \"" << SAMPLES[0] << "\" in " << family;
    }
};

TEST_F(Fonts, TkFixedFontIsAMonospaceFace) {
    open();
    const Outcome match = run({"fc-match", "-f", "%{family[0]}", "monospace"}, {}, false);
    ASSERT_EQ(match.status, 0);
    EXPECT_EQ(family_of("TkFixedFont"), match.out) << "fontconfig's monospace face";
    expect_fixed_width("TkFixedFont", "TkFixedFont");
}

TEST_F(Fonts, FixedWidthTextOfTheWindowIsFixedWidth) {
    open();
    expect_fixed_width("the command box", call({gui->builder_page().command_box(), "cget", "-font"}));
    expect_fixed_width("the inventory table", call({"ttk::style", "lookup", "Treeview", "-font"}));
    expect_fixed_width("the software grid's header", call({"ttk::style", "lookup", "SoftwareHeader.TLabel", "-font"}));
    // Every cell of a filled software grid.
    gui->_populate_software(run({std::string(ENGINES_DIR) + "/report.sh"}, {}, false).out);
    std::vector<std::string> todo{gui->software_page().rows_frame()}, cells;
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
