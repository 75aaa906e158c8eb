// The console's one fixed dark look.
#include "app/theme.hpp"

#include "common/palette.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

// Every font the window names, as a description over one of Tk's standard
// fonts: family, size in points and, where given, bold.
constexpr const char* FONTS[] = {"TkFixedFont 10",        "TkFixedFont 10 bold", "TkDefaultFont 9",
                                 "TkDefaultFont 9 bold",  "TkDefaultFont 10 bold", "TkDefaultFont 11 bold",
                                 "TkDefaultFont 18 bold"};

// A state map's value: state and colour, in turn ("active #123456 disabled ...").
std::string by_state(std::initializer_list<const char*> words) {
    std::string value;
    for (const char* w : words) value += (value.empty() ? "" : " ") + std::string(w);
    return value;
}

}  // namespace

// Tk reads a description such as "TkFixedFont 10" as the family
// "TkFixedFont", which fontconfig does not know, and falls back to its default
// face, which is proportional. Each description therefore also becomes a named
// font of that very name (Tk looks names up first) with the standard font's
// attributes, so "TkFixedFont 10" is the fixed-width face at 10 points.
void standard_fonts(tk::Ui& ui) {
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

void apply_theme(tk::Ui& ui) {
    standard_fonts(ui);
    // "ttk::style <verb> <style> <option value>..."
    auto style = [&ui](const char* verb, std::initializer_list<tk::Arg> rest) {
        std::vector<tk::Obj> words{tk::Obj::text("ttk::style"), tk::Obj::text(verb)};
        for (const auto& a : rest) words.push_back(a.obj());
        ui.call(words);
    };
    auto configure = [&](std::initializer_list<tk::Arg> rest) { style("configure", rest); };
    auto map = [&](std::initializer_list<tk::Arg> rest) { style("map", rest); };
    ui.call({"ttk::style", "theme", "use", "default"});
    configure({".", "-background", palette::PAGE, "-foreground", palette::TEXT});
    configure({"TFrame", "-background", palette::PAGE});
    configure({"TLabel", "-background", palette::PAGE, "-foreground", palette::TEXT});
    configure({"Sub.TLabel", "-foreground", palette::TEXT_SUB});
    configure({"TCheckbutton", "-background", palette::PAGE, "-foreground", palette::TEXT});
    map({"TCheckbutton", "-background", by_state({"active", palette::PAGE, "disabled", palette::PAGE}), "-foreground",
         by_state({"active", palette::TEXT_BRIGHT, "disabled", palette::TEXT_DISABLED})});
    // The "default" theme's box is a plain square, white when empty and blue
    // when ticked, framed in shades of the page colour; the "alt" theme's box
    // lights only two of its four sides. The console draws its own: a light
    // frame on all four sides, dark inside when empty, the accent colour with
    // a check mark in the text colour when ticked.
    // (A theme's elements outlive a window: a second window in the same
    // interpreter finds the box there already, and its images, which belong
    // to the theme as the box does, are redrawn.)
    check_box_images(ui);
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
    configure({"Warning.TLabel", "-foreground", palette::WARNING});
    configure({"SoftwareHeader.TLabel", "-background", palette::RAISED, "-foreground", palette::ACCENT, "-font",
               "TkFixedFont 10 bold", "-padding", "7 6"});
    configure({"Treeview", "-background", palette::ROW_ODD, "-fieldbackground", palette::ROW_ODD, "-foreground", palette::TEXT_CELL,
               "-rowheight", 26, "-font", "TkFixedFont 10", "-borderwidth", 0});
    configure({"Treeview.Heading", "-background", palette::RAISED, "-foreground", palette::ACCENT, "-font",
               "TkDefaultFont 10 bold", "-relief", "flat", "-padding", "6 6"});
    map({"Treeview", "-background", by_state({"selected", palette::SELECTED}), "-foreground", by_state({"selected", palette::TEXT_BRIGHT})});
    map({"Treeview.Heading", "-background", by_state({"active", palette::HOVER})});
    configure({"TLabelframe", "-background", palette::PAGE});
    configure({"TLabelframe.Label", "-background", palette::PAGE, "-foreground", palette::ACCENT_DARK, "-font",
               "TkDefaultFont 10 bold"});
    configure({"TButton", "-padding", 7, "-background", palette::BUTTON, "-foreground", palette::TEXT, "-borderwidth", 1,
               "-relief", "raised"});
    map({"TButton", "-background", by_state({"active", palette::BUTTON_ACTIVE, "pressed", palette::BUTTON_PRESSED, "disabled", palette::BUTTON_DISABLED}), "-foreground",
         by_state({"active", palette::TEXT_BRIGHT, "pressed", palette::WHITE, "disabled", palette::TEXT_DISABLED}), "-relief", "pressed sunken active raised"});
    configure({"TNotebook", "-background", palette::PAGE, "-borderwidth", 0});
    configure({"TNotebook.Tab", "-background", palette::BUTTON, "-foreground", palette::TEXT, "-padding", "12 7"});
    map({"TNotebook.Tab", "-background", by_state({"selected", palette::SELECTED, "active", palette::TAB_HOVER}), "-foreground",
         by_state({"selected", palette::TEXT_BRIGHT, "active", palette::TEXT_BRIGHT})});
    configure({"TCombobox", "-fieldbackground", palette::RAISED, "-background", palette::BUTTON, "-foreground", palette::TEXT_FIELD,
               "-arrowcolor", palette::ACCENT});
    map({"TCombobox", "-fieldbackground", by_state({"readonly", palette::RAISED}), "-background", by_state({"readonly", palette::BUTTON}), "-foreground",
         by_state({"readonly", palette::TEXT_FIELD}), "-selectbackground", by_state({"readonly", palette::SELECTED}), "-selectforeground", by_state({"readonly", palette::TEXT_BRIGHT})});
    configure({"TEntry", "-fieldbackground", palette::RAISED, "-foreground", palette::TEXT_FIELD, "-insertcolor",
               palette::TEXT_BRIGHT, "-selectbackground", palette::SELECTED, "-selectforeground", palette::TEXT_BRIGHT});
    ui.call({"option", "add", "*TCombobox*Listbox.background", palette::RAISED});
    ui.call({"option", "add", "*TCombobox*Listbox.foreground", palette::TEXT_FIELD});
    ui.call({"option", "add", "*TCombobox*Listbox.selectBackground", palette::SELECTED});
    ui.call({"option", "add", "*TCombobox*Listbox.selectForeground", palette::TEXT_BRIGHT});
}

// The check box of every ttk::checkbutton, one image per look: a 13-pixel
// square (a one-pixel frame around the inside) followed by four transparent
// columns that keep the label apart from it.
void check_box_images(tk::Ui& ui) {
    struct Look {
        const char* name;
        const char* frame;
        const char* inside;
        const char* mark;  // nullptr: no mark
    };
    constexpr Look LOOKS[] = {
        {"tarnwick_check_empty", palette::TEXT_SUB, palette::RAISED, nullptr},
        {"tarnwick_check_pressed", palette::TEXT_SUB, palette::HOVER, nullptr},
        {"tarnwick_check_disabled", palette::CHECK_FRAME_DISABLED, palette::CHECK_DISABLED_FILL, nullptr},
        {"tarnwick_check_ticked", palette::CHECK_FRAME_TICKED, palette::ACCENT, palette::TEXT_BRIGHT},
        {"tarnwick_check_ticked_disabled", palette::CHECK_FRAME_DISABLED, palette::CHECK_TICKED_DISABLED, palette::TEXT_DISABLED},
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
