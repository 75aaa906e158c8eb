#include "screenshot.hpp"
#include "window_fixture.hpp"

#include <cstdio>

using namespace tarnwick;
using namespace testing_support;

TEST_F(Gui, ThemeAsTkReportsIt) {
    open();
    EXPECT_EQ(call({"ttk::style", "theme", "use"}), "default");
    struct Lookup {
        const char* style;
        const char* option;
        const char* state;  // "" for the plain value
        const char* value;
    };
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
        std::string got = *l.state ? call({"ttk::style", "lookup", l.style, l.option, l.state})
                                   : call({"ttk::style", "lookup", l.style, l.option});
        EXPECT_EQ(got, l.value) << l.style << " " << l.option << " " << l.state;
    }
    const std::pair<const char*, const char*> maps[] = {
        {"TCheckbutton", "-background {active #080303 disabled #080303} -foreground {active #f4efeb disabled #6f6460}"},
        {"TButton", "-background {active #3a0e0c pressed #551511 disabled #120606} "
                    "-foreground {active #f4efeb pressed #ffffff disabled #6f6460} -relief {pressed sunken active raised}"},
        {"Treeview.Heading", "-background {active #2b0c0b}"},
    };
    for (const auto& [style, map] : maps) {
        std::string got = call({"ttk::style", "map", style});
        EXPECT_EQ(call({"dict", "get", got, "-background"}), call({"dict", "get", map, "-background"})) << style;
        if (std::string(style) != "Treeview.Heading") {
            EXPECT_EQ(call({"dict", "get", got, "-foreground"}), call({"dict", "get", map, "-foreground"})) << style;
        }
    }
    EXPECT_EQ(call({"dict", "get", call({"ttk::style", "map", "TButton"}), "-relief"}), "pressed sunken active raised");
    // The drop-down list of the profile combobox reads the option database.
    const std::string combo = gui->builder_page().frame() + ".profile.combo";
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
    TearDown();
    SetUp();
    open();
    pump(500);
    Image img = screenshot(call({"winfo", "id", "."}), tmp / "shot.ppm");
    ASSERT_EQ(img.width, 1040);
    ASSERT_EQ(img.height, 790);
    // The header canvas: its rows 1..72 inside the 1-pixel ring, sampled
    // between the subtitle and the indicator where only the gradient shows.
    const int left = std::stoi(call({"winfo", "rootx", gui->header().canvas()})) - std::stoi(call({"winfo", "rootx", "."}));
    const int top = std::stoi(call({"winfo", "rooty", gui->header().canvas()})) - std::stoi(call({"winfo", "rooty", "."}));
    EXPECT_EQ(img.at(left, top), "#3f1110");  // the ring
    for (int y = 1; y < 73; ++y) EXPECT_EQ(img.at(left + 700, top + y), header_gradient_color(y, 74)) << "row " << y;
    // The page background inside the root frame's padding, and of the builder page.
    EXPECT_EQ(img.at(5, 400), "#080303");
    EXPECT_EQ(img.at(1035, 780), "#080303");
    TearDown();
    interp = nullptr;
}
