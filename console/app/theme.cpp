// The console's one fixed dark look.
#include "app/main_window.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

// Every font the window names, as a description over one of Tk's standard
// fonts: family, size in points and, where given, bold.
constexpr const char* FONTS[] = {"TkFixedFont 10",        "TkFixedFont 10 bold", "TkDefaultFont 9",
                                 "TkDefaultFont 9 bold",  "TkDefaultFont 10 bold", "TkDefaultFont 11 bold",
                                 "TkDefaultFont 18 bold"};

}  // namespace

// Tk reads a description such as "TkFixedFont 10" as the family
// "TkFixedFont", which fontconfig does not know, and falls back to its default
// face, which is proportional. Each description therefore also becomes a named
// font of that very name (Tk looks names up first) with the standard font's
// attributes, so "TkFixedFont 10" is the fixed-width face at 10 points.
void TarnwickGUI::_standard_fonts() {
    std::vector<std::string> existing;
    for (const auto& name : ui.call({"font", "names"}).elements()) existing.push_back(name.str());
    for (const char* description : FONTS) {
        const auto words = tk::Obj::text(description).elements();
        const bool known = std::find(existing.begin(), existing.end(), description) != existing.end();
        std::vector<tk::Obj> call{tk::Obj::text("font"), tk::Obj::text(known ? "configure" : "create"),
                                  tk::Obj::text(description)};
        for (const auto& attribute : ui.call({"font", "configure", words.at(0)}).elements()) call.push_back(attribute);
        call.push_back(tk::Obj::text("-size"));
        call.push_back(words.at(1));
        call.push_back(tk::Obj::text("-weight"));
        call.push_back(tk::Obj::text(words.size() > 2 ? words[2].str() : "normal"));
        ui.call(call);
    }
}

void TarnwickGUI::_theme() {
    _standard_fonts();
    // "ttk::style <verb> <style> <option value>..."
    auto style = [this](const char* verb, std::initializer_list<tk::Arg> rest) {
        std::vector<tk::Obj> words{tk::Obj::text("ttk::style"), tk::Obj::text(verb)};
        for (const auto& a : rest) words.push_back(a.obj());
        ui.call(words);
    };
    auto configure = [&](std::initializer_list<tk::Arg> rest) { style("configure", rest); };
    auto map = [&](std::initializer_list<tk::Arg> rest) { style("map", rest); };
    ui.call({"ttk::style", "theme", "use", "default"});
    configure({".", "-background", "#080303", "-foreground", "#e8e1dd"});
    configure({"TFrame", "-background", "#080303"});
    configure({"TLabel", "-background", "#080303", "-foreground", "#e8e1dd"});
    configure({"Sub.TLabel", "-foreground", "#9a8580"});
    configure({"TCheckbutton", "-background", "#080303", "-foreground", "#e8e1dd"});
    map({"TCheckbutton", "-background", "active #080303 disabled #080303", "-foreground",
         "active #f4efeb disabled #6f6460"});
    // The "default" theme's box is a plain square, white when empty and blue
    // when ticked, framed in shades of the page colour; the "alt" theme's box
    // lights only two of its four sides. The console draws its own: a light
    // frame on all four sides, dark inside when empty, the accent colour with
    // a check mark in the text colour when ticked.
    // (A theme's elements outlive a window: a second window in the same
    // interpreter finds the box there already, and its images, which belong
    // to the theme as the box does, are redrawn.)
    _check_box_images();
    bool marked = false;
    for (const auto& name : ui.call({"ttk::style", "element", "names"}).elements()) marked |= name.str() == "Marked.indicator";
    if (!marked) {
        ui.call({"ttk::style", "element", "create", "Marked.indicator", "image",
                 "tarnwick_check_empty {disabled selected} tarnwick_check_ticked_disabled "
                 "selected tarnwick_check_ticked disabled tarnwick_check_disabled "
                 "pressed tarnwick_check_pressed",
                 "-sticky", ""});
    }
    ui.call({"ttk::style", "layout", "TCheckbutton",
             "Checkbutton.padding -sticky nswe -children {Marked.indicator -side left -sticky {} "
             "Checkbutton.focus -side left -sticky w -children {Checkbutton.label -sticky nswe}}"});
    // Text that warns (package lists a week old).
    configure({"Warning.TLabel", "-foreground", "#f2c14e"});
    configure({"SoftwareHeader.TLabel", "-background", "#180707", "-foreground", "#8f2a24", "-font",
               "TkFixedFont 10 bold", "-padding", "7 6"});
    configure({"Treeview", "-background", "#0b0505", "-fieldbackground", "#0b0505", "-foreground", "#e4dcd8",
               "-rowheight", 26, "-font", "TkFixedFont 10", "-borderwidth", 0});
    configure({"Treeview.Heading", "-background", "#180707", "-foreground", "#8f2a24", "-font",
               "TkDefaultFont 10 bold", "-relief", "flat", "-padding", "6 6"});
    map({"Treeview", "-background", "selected #4b1210", "-foreground", "selected #f4efeb"});
    map({"Treeview.Heading", "-background", "active #2b0c0b"});
    configure({"TLabelframe", "-background", "#080303"});
    configure({"TLabelframe.Label", "-background", "#080303", "-foreground", "#7b211c", "-font",
               "TkDefaultFont 10 bold"});
    configure({"TButton", "-padding", 7, "-background", "#210909", "-foreground", "#e8e1dd", "-borderwidth", 1,
               "-relief", "raised"});
    map({"TButton", "-background", "active #3a0e0c pressed #551511 disabled #120606", "-foreground",
         "active #f4efeb pressed #ffffff disabled #6f6460", "-relief", "pressed sunken active raised"});
    configure({"TNotebook", "-background", "#080303", "-borderwidth", 0});
    configure({"TNotebook.Tab", "-background", "#210909", "-foreground", "#e8e1dd", "-padding", "12 7"});
    map({"TNotebook.Tab", "-background", "selected #4b1210 active #2f0d0c", "-foreground",
         "selected #f4efeb active #f4efeb"});
    configure({"TCombobox", "-fieldbackground", "#180707", "-background", "#210909", "-foreground", "#ece5e1",
               "-arrowcolor", "#8f2a24"});
    map({"TCombobox", "-fieldbackground", "readonly #180707", "-background", "readonly #210909", "-foreground",
         "readonly #ece5e1", "-selectbackground", "readonly #4b1210", "-selectforeground", "readonly #f4efeb"});
    ui.call({"option", "add", "*TCombobox*Listbox.background", "#180707"});
    ui.call({"option", "add", "*TCombobox*Listbox.foreground", "#ece5e1"});
    ui.call({"option", "add", "*TCombobox*Listbox.selectBackground", "#4b1210"});
    ui.call({"option", "add", "*TCombobox*Listbox.selectForeground", "#f4efeb"});
}

// The check box of every ttk::checkbutton, one image per look: a 13-pixel
// square (a one-pixel frame around the inside) followed by four transparent
// columns that keep the label apart from it.
void TarnwickGUI::_check_box_images() {
    struct Look {
        const char* name;
        const char* frame;
        const char* inside;
        const char* mark;  // nullptr: no mark
    };
    constexpr Look LOOKS[] = {
        {"tarnwick_check_empty", "#9a8580", "#180707", nullptr},
        {"tarnwick_check_pressed", "#9a8580", "#2b0c0b", nullptr},
        {"tarnwick_check_disabled", "#4a3d3a", "#100505", nullptr},
        {"tarnwick_check_ticked", "#c9bdb8", "#8f2a24", "#f4efeb"},
        {"tarnwick_check_ticked_disabled", "#4a3d3a", "#3f1110", "#6f6460"},
    };
    // The mark's strokes, two pixels thick: down from (3,6) to (5,8), then up
    // to (9,4).
    constexpr int MARK[][2] = {{3, 6}, {4, 7}, {5, 8}, {6, 7}, {7, 6}, {8, 5}, {9, 4}};
    for (const auto& look : LOOKS) {
        ui.call({"image", "create", "photo", look.name, "-width", 17, "-height", 13});
        ui.call({look.name, "put", look.frame, "-to", 0, 0, 13, 13});
        ui.call({look.name, "put", look.inside, "-to", 1, 1, 12, 12});
        if (!look.mark) continue;
        for (const auto& point : MARK) {
            ui.call({look.name, "put", look.mark, "-to", point[0], point[1], point[0] + 1, point[1] + 2});
        }
    }
}

}  // namespace tarnwick
