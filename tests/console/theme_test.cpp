/*
 * Checks the window's look in two ways: by asking Tk for the style values in force, and by reading
 * pixels from screenshots. The screenshot tests start a private display, rebuild the fixture on
 * it, and take the window down before that display goes. Widget positions are turned from screen
 * into image coordinates, and for check boxes drawn_box then finds the drawn part of a region and
 * look_of measures how bright its frame and inside are.
 */
#include "screenshot.hpp"
#include "window_fixture.hpp"

#include <cstdio>

using namespace tarnwick;
using namespace testing_support;

TEST_F(Gui, ThemeAsTkReportsIt) {
    open();
    // The colours are laid over Tk's built-in "default" theme, so settings not made by the console
    // come from there.
    EXPECT_EQ(call({"ttk::style", "theme", "use"}), "default");
    struct Lookup {
        const char* style;
        const char* option;
        const char* state;  // "" for the plain value
        const char* value;
    };
    // A lookup gives the value in force, wherever it was set: Sub.TLabel falls back to TLabel and
    // then to ".". A row therefore holds whether its style sets the value itself or inherits it.
    const Lookup lookups[] = {
        {".", "-background", "", "#080303"},
        {".", "-foreground", "", "#e8e1dd"},
        {"TFrame", "-background", "", "#080303"},
        {"TLabel", "-foreground", "", "#e8e1dd"},
        {"Sub.TLabel", "-foreground", "", "#9a8580"},
        {"Sub.TLabel", "-background", "", "#080303"},
        {"TCheckbutton", "-background", "active", "#080303"},
        {"TCheckbutton", "-foreground", "active", "#f4efeb"},
        {"TCheckbutton", "-foreground", "disabled", "#6f6460"},
        {"SoftwareHeader.TLabel", "-background", "", "#180707"},
        {"SoftwareHeader.TLabel", "-foreground", "", "#8f2a24"},
        {"SoftwareHeader.TLabel", "-font", "", "TkFixedFont 10 bold"},
        {"SoftwareHeader.TLabel", "-padding", "", "7 6"},
        {"Treeview", "-background", "", "#0b0505"},
        {"Treeview", "-fieldbackground", "", "#0b0505"},
        {"Treeview", "-foreground", "", "#e4dcd8"},
        {"Treeview", "-rowheight", "", "26"},
        {"Treeview", "-font", "", "TkFixedFont 10"},
        {"Treeview", "-background", "selected", "#4b1210"},
        {"Treeview", "-foreground", "selected", "#f4efeb"},
        {"Treeview.Heading", "-font", "", "TkDefaultFont 10 bold"},
        {"Treeview.Heading", "-relief", "", "flat"},
        {"Treeview.Heading", "-background", "active", "#2b0c0b"},
        {"TLabelframe.Label", "-foreground", "", "#7b211c"},
        {"TButton", "-background", "", "#210909"},
        {"TButton", "-padding", "", "7"},
        {"TButton", "-background", "disabled", "#120606"},
        {"TButton", "-foreground", "disabled", "#6f6460"},
        {"TButton", "-background", "active pressed", "#3a0e0c"},
        {"TButton", "-foreground", "active pressed", "#f4efeb"},
        {"TButton", "-relief", "active pressed", "sunken"},
        {"TButton", "-background", "pressed", "#551511"},
        {"TButton", "-foreground", "pressed", "#ffffff"},
        {"TNotebook", "-borderwidth", "", "0"},
        {"TNotebook.Tab", "-padding", "", "12 7"},
        {"TNotebook.Tab", "-background", "selected active", "#4b1210"},
        {"TNotebook.Tab", "-background", "active", "#2f0d0c"},
        {"TCombobox", "-fieldbackground", "readonly", "#180707"},
        {"TCombobox", "-foreground", "readonly", "#ece5e1"},
        {"TCombobox", "-arrowcolor", "", "#8f2a24"},
        {"TCombobox", "-selectbackground", "readonly", "#4b1210"},
    };
    for (const auto& l : lookups) {
        // Tests the first character: an empty state leaves the argument out and asks for the plain
        // value.
        std::string got = *l.state ? call({"ttk::style", "lookup", l.style, l.option, l.state})
                                   : call({"ttk::style", "lookup", l.style, l.option});
        EXPECT_EQ(got, l.value) << l.style << " " << l.option << " " << l.state;
    }
    // Order within a map matters, as the first matching state wins. For a button that is both
    // active and pressed, -background lists active first and gives #3a0e0c, while -relief lists
    // pressed first and gives sunken. Pressed alone gives #551511.
    const std::pair<const char*, const char*> maps[] = {
        {"TCheckbutton", "-background {active #080303 disabled #080303} -foreground {active #f4efeb disabled #6f6460}"},
        {"TButton", "-background {active #3a0e0c pressed #551511 disabled #120606} "
                    "-foreground {active #f4efeb pressed #ffffff disabled #6f6460} -relief {pressed sunken active raised}"},
        {"Treeview.Heading", "-background {active #2b0c0b}"},
    };
    for (const auto& [style, map] : maps) {
        std::string got = call({"ttk::style", "map", style});
        // Comparing option by option leaves the order of the options, and further options Tk may
        // report, out of the test, while the order of states inside each value still counts.
        EXPECT_EQ(call({"dict", "get", got, "-background"}), call({"dict", "get", map, "-background"})) << style;
        // The expected heading map has no -foreground, and dict get raises an error for a missing
        // key.
        if (std::string(style) != "Treeview.Heading") {
            EXPECT_EQ(call({"dict", "get", got, "-foreground"}), call({"dict", "get", map, "-foreground"})) << style;
        }
    }
    EXPECT_EQ(call({"dict", "get", call({"ttk::style", "map", "TButton"}), "-relief"}), "pressed sunken active raised");
    // The drop-down list of the profile combobox reads the option database.
    const std::string combo = gui->builder_page().frame() + ".profile.combo";
    // Tk creates the drop-down on first demand, and this call both makes it and returns its path.
    // Its list is a classic listbox, not a ttk widget, so the styles checked above do not reach
    // it.
    const std::string popdown = call({"ttk::combobox::PopdownWindow", combo});
    const std::string listbox = popdown + ".f.l";
    EXPECT_EQ(call({listbox, "cget", "-background"}), "#180707");
    EXPECT_EQ(call({listbox, "cget", "-foreground"}), "#ece5e1");
    EXPECT_EQ(call({listbox, "cget", "-selectbackground"}), "#4b1210");
    EXPECT_EQ(call({listbox, "cget", "-selectforeground"}), "#f4efeb");
}

TEST_F(Gui, ScreenshotShowsGradientAndPageBackground) {
    PrivateDisplayScope display;
    ASSERT_TRUE(display.ok());
    // gtest has already run SetUp, before the private display existed, so the fixture is taken
    // down and built again for its window to open there.
    TearDown();
    SetUp();
    open();
    pump(500);
    Image img = screenshot(call({"winfo", "id", "."}), tmp / "shot.ppm");
    // The fixed sample points below, up to column 1035 and row 780, need an image of this size.
    ASSERT_EQ(img.width, 1040);
    ASSERT_EQ(img.height, 790);
    // The header canvas: its rows 1..72 inside the 1-pixel ring, sampled
    // between the subtitle and the indicator where only the gradient shows.
    const int left = std::stoi(call({"winfo", "rootx", gui->header().canvas()})) - std::stoi(call({"winfo", "rootx", "."}));
    const int top = std::stoi(call({"winfo", "rooty", gui->header().canvas()})) - std::stoi(call({"winfo", "rooty", "."}));
    EXPECT_EQ(img.at(left, top), "#3f1110");  // the ring
    // The canvas is 74 rows high with the ring on rows 0 and 73, which leaves 1 to 72 for the
    // gradient. The colour is computed from the full height of 74.
    for (int y = 1; y < 73; ++y) EXPECT_EQ(img.at(left + 700, top + y), header_gradient_color(y, 74)) << "row " << y;
    // The page background inside the root frame's padding, and of the builder page.
    EXPECT_EQ(img.at(5, 400), "#080303");
    EXPECT_EQ(img.at(1035, 780), "#080303");
    // The window has to go while its display still exists, and display is destroyed at the end of
    // this body, before gtest calls TearDown once more. By then interp is null.
    TearDown();
    interp = nullptr;
}

namespace {

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
};

// The largest of a pixel's three channels, 0 to 255. Pixels lie row by row at three bytes each, so
// in an image 1040 wide, column 5 of row 2 starts at byte 3 * (2 * 1040 + 5) = 6255. The bytes are
// read as unsigned so that values from 0x80 up do not turn negative. The caller keeps x and y
// inside the image.
int brightest(const Image& img, int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(img.pixels.data()) + 3 * (static_cast<size_t>(y) * img.width + x);
    return std::max({p[0], p[1], p[2]});
}

// The smallest box around the pixels of a region that differ from its background.
Box drawn_box(const Image& img, int x0, int y0, int w, int h, const std::string& background) {
    // Starts inside out, so that the first differing pixel sets all four sides. If none differs,
    // right stays -1 and left stays past the region, and the callers' width checks fail.
    Box b{x0 + w, y0 + h, -1, -1};
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (img.at(x, y) != background) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// How a check box looks: its frame's brightest pixel, and the share of its
// inside (the box less `frame` pixels each side) that is not dark.
struct Look {
    int frame = 0;
    double lit_inside = 0;
};
// The parameter frame is a thickness in pixels, whereas the result's frame is a brightness. The
// brightness is taken from the top and bottom rows of the box alone.
Look look_of(const Image& img, const Box& b, int frame) {
    Look l;
    for (int x = b.left; x <= b.right; ++x) l.frame = std::max({l.frame, brightest(img, x, b.top), brightest(img, x, b.bottom)});
    int lit = 0, all = 0;
    // A pixel counts as lit above 0x40. A box of 10 by 10 with a frame of 2 leaves 6 by 6 = 36
    // pixels, and 9 lit ones give 0.25.
    for (int y = b.top + frame; y <= b.bottom - frame; ++y)
        for (int x = b.left + frame; x <= b.right - frame; ++x, ++all) lit += brightest(img, x, y) > 0x40;
    // A box no larger than its frame has no inside, and gives 0 instead of a division by zero.
    l.lit_inside = all ? static_cast<double>(lit) / all : 0;
    return l;
}

}  // namespace

TEST_F(Gui, ScreenshotShowsEmptyChecksDarkAndTickedOnesMarked) {
    PrivateDisplayScope display;
    ASSERT_TRUE(display.ok());
    TearDown();
    SetUp();
    open();
    pump(300);
    // The Environment Builder's module checks: "core" is ticked, "networking" not.
    const std::string modules = gui->builder_page().frame() + ".modules";
    // Position of a widget within the screenshot along one axis, "x" or "y", which completes the
    // winfo command's name.
    auto rel = [&](const std::string& w, const char* axis) {
        return std::stoi(call({"winfo", std::string("root") + axis, w})) - std::stoi(call({"winfo", std::string("root") + axis, "."}));
    };
    Image img = screenshot(call({"winfo", "id", "."}), tmp / "builder.ppm");
    ASSERT_EQ(img.width, 1040);
    for (const char* key : {"core", "networking"}) {
        SCOPED_TRACE(key);
        const std::string check = modules + "." + key;
        // The box lies where the widget says its indicator is.
        const int h = std::stoi(call({"winfo", "height", check}));
        int first = -1, last = -1;
        // Walks along the check's middle row and asks which element lies under each column. The
        // name can carry a prefix, so only its ending is compared. Names under nine characters,
        // the empty one included, are skipped first, because size() - 9 would wrap around.
        for (int x = 0; x < 40; ++x) {
            const std::string element = call({check, "identify", "element", x, h / 2});
            if (element.size() < 9 || element.substr(element.size() - 9) != "indicator") continue;
            if (first < 0) first = x;
            last = x;
        }
        ASSERT_GT(last - first, 5);
        // Both ends are inclusive, hence the + 1. Only the columns are known, so the full height
        // is searched and drawn_box finds the rows.
        const Box b = drawn_box(img, rel(check, "x") + first, rel(check, "y"), last - first + 1, h, "#080303");
        ASSERT_GE(b.right - b.left, 8);
        const Look l = look_of(img, b, 2);
        EXPECT_GE(l.frame, 0x80);  // a frame that shows on the dark page
        if (std::string(key) == "core") {
            EXPECT_GT(l.lit_inside, 0.5);  // the accent colour and the mark
        } else {
            // Exactly zero: a single inside pixel above 0x40 fails the test.
            EXPECT_EQ(l.lit_inside, 0.0);  // dark inside
        }
    }

    // The grid's checks: an empty one dark inside a visible frame, a ticked one marked.
    call({gui->notebook(), "select", gui->software_page().frame()});
    // The page gets its real size only once its tab is shown, so the rows are filled in after the
    // canvas has grown.
    ASSERT_TRUE(wait_for([&] { return std::stoi(call({"winfo", "height", gui->software_page().canvas()})) > 100; }, 5000));
    gui->_populate_software("PACKAGE\tcore\tgit\tNOT_INSTALLED\t\t1\nPACKAGE\tcore\tcurl\tNOT_INSTALLED\t\t1\n");
    const std::string first = gui->software_page().rows_frame() + ".r1c0";
    const std::string second = gui->software_page().rows_frame() + ".r2c0";
    // Ticks the first row's check and leaves the second as it was, giving one of each kind in a
    // single screenshot.
    call({first, "invoke"});
    ASSERT_TRUE(wait_for([&] { return call({"winfo", "ismapped", second}) == "1"; }, 5000));
    pump(200);
    img = screenshot(call({"winfo", "id", "."}), tmp / "grid.ppm");
    ASSERT_EQ(img.width, 1040);
    // The two rows have different backgrounds, and drawn_box needs the right one: with the other
    // row's colour the whole region would count as drawn.
    const std::pair<std::string, const char*> rows[] = {{first, "#0b0505"}, {second, "#120707"}};
    for (const auto& [check, colour] : rows) {
        SCOPED_TRACE(check);
        // The box stands left of the name, inside the check's padding.
        const Box b = drawn_box(img, rel(check, "x"), rel(check, "y"), 28, std::stoi(call({"winfo", "height", check})),
                                colour);
        // The search covered only the 28 leftmost columns, since the letters of the name would
        // widen the box. A difference of 8 means at least 9 columns.
        ASSERT_GE(b.right - b.left, 8);
        const Look l = look_of(img, b, 1);
        EXPECT_GE(l.frame, 0x40);
        if (check == first) {
            // A lower bar than the 0.5 for the builder's check: here the mark alone is lit,
            // without an accent colour filling the box.
            EXPECT_GT(l.lit_inside, 0.15);  // the mark
        } else {
            EXPECT_EQ(l.lit_inside, 0.0);
        }
    }
    // As in the gradient test, the window is taken down before the private display is.
    TearDown();
    interp = nullptr;
}
