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
