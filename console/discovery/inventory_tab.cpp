// The Installed Software page: a read-only table of every reported package.
#include "app/main_window.hpp"
#include "discovery/report.hpp"

namespace tarnwick {
namespace {

// A state that is none of the four known ones is returned as it came, so its row still shows the
// report's own word.
std::string state_text(const std::string& state) {
    if (state == STATE_CURRENT) return "Current";
    if (state == STATE_UPDATE) return "Update available";
    if (state == STATE_MISSING) return "Not installed";
    if (state == STATE_UNAVAILABLE) return "Unavailable";
    return state;
}

constexpr const char* SEPARATOR = "   \u2022   ";

}  // namespace

// Tk needs a parent before its children: the inventory_tab frame must exist when this runs, and
// bar and shell are made before what they hold. _populate_inventory() writes to the paths kept
// here in inventory_summary and inventory_tree, so this has to run first.
void TarnwickGUI::_build_inventory() {
    const std::string bar = inventory_tab + ".bar";
    ui.call({"ttk::frame", bar});
    ui.call({"pack", bar, "-fill", "x", "-pady", "0 10"});
    inventory_refresh_btn = bar + ".refresh";
    ui.call({"ttk::button", inventory_refresh_btn, "-text", "Refresh Inventory", "-command",
             "::tarnwick::scan_environment"});
    ui.call({"pack", inventory_refresh_btn, "-side", "left"});
    inventory_summary = bar + ".summary";
    ui.call({"ttk::label", inventory_summary, "-style", "Sub.TLabel", "-text", "Installed package inventory"});
    ui.call({"pack", inventory_summary, "-side", "left", "-padx", 12});

    const std::string shell = inventory_tab + ".shell";
    ui.call({"frame", shell, "-background", "#0b0505", "-highlightbackground", "#3f1110", "-highlightthickness", 1});
    ui.call({"pack", shell, "-fill", "both", "-expand", 1});
    // Showing headings alone hides the tree's own label column, which is why rows are inserted
    // with values and no text.
    inventory_tree = shell + ".tree";
    ui.call({"ttk::treeview", inventory_tree, "-columns", "software module state installed candidate", "-show",
             "headings", "-selectmode", "browse"});
    struct Column { const char* id; const char* heading; int width; int minwidth; };
    const Column columns[] = {{"software", "Software", 245, 180},
                              {"module", "Module", 165, 120},
                              {"state", "State", 165, 140},
                              {"installed", "Installed Version", 190, 150},
                              {"candidate", "Repository Candidate", 210, 160}};
    for (const auto& c : columns) ui.call({inventory_tree, "heading", c.id, "-text", c.heading});
    for (const auto& c : columns)
        ui.call({inventory_tree, "column", c.id, "-width", c.width, "-minwidth", c.minwidth, "-anchor", "w",
                 "-stretch", 1});
    const std::string vbar = shell + ".vscroll";
    const std::string hbar = shell + ".hscroll";
    // Tk appends the scroll request to this command prefix, so a drag runs the tree's path, yview,
    // moveto and a fraction. Made as a list, the path stays one word whatever characters it holds.
    ui.call({"ttk::scrollbar", vbar, "-orient", "vertical", "-command",
             tk::Obj::list({tk::Obj::text(inventory_tree), tk::Obj::text("yview")})});
    ui.call({"ttk::scrollbar", hbar, "-orient", "horizontal", "-command",
             tk::Obj::list({tk::Obj::text(inventory_tree), tk::Obj::text("xview")})});
    ui.call({inventory_tree, "configure", "-yscrollcommand", tk::Obj::list({tk::Obj::text(vbar), tk::Obj::text("set")}),
             "-xscrollcommand", tk::Obj::list({tk::Obj::text(hbar), tk::Obj::text("set")})});
    ui.call({"grid", inventory_tree, "-row", 0, "-column", 0, "-sticky", "nsew"});
    ui.call({"grid", vbar, "-row", 0, "-column", 1, "-sticky", "ns"});
    ui.call({"grid", hbar, "-row", 1, "-column", 0, "-sticky", "ew"});
    // Cell 0,0 alone has weight, so the table takes any extra room and the scrollbars keep their
    // thickness.
    ui.call({"grid", "rowconfigure", shell, 0, "-weight", 1});
    ui.call({"grid", "columnconfigure", shell, 0, "-weight", 1});
}

void TarnwickGUI::_populate_inventory(const std::string& output) {
    // The empty item name is the root, so children gives the top-level rows as one list, which
    // delete takes as a single argument. For an empty table that list is empty and nothing is
    // removed.
    ui.call({inventory_tree, "delete", ui.call({inventory_tree, "children", ""})});
    const PackageReport report = read_package_records(output);
    const tk::Obj root = tk::Obj::text("");
    const tk::Obj end = tk::Obj::text("end");
    const tk::Obj values = tk::Obj::text("-values");
    const tk::Obj insert = tk::Obj::text("insert");
    const tk::Obj tree = tk::Obj::text(inventory_tree);
    for (const auto& rec : report.records) {
        // The values go in by position, so their order must stay that of -columns: software,
        // module, state, installed, candidate.
        ui.call({tree, insert, root, end, values,
                 tk::Obj::list({tk::Obj::text(rec.package), tk::Obj::text(rec.module),
                                tk::Obj::text(state_text(rec.state)), tk::Obj::text(rec.installed),
                                tk::Obj::text(rec.candidate)})});
    }
    // The three named counts need not add up to the total, since unavailable packages and unknown
    // states are counted in the total alone: 10 packages may read 6 current, 2 updates and 1 not
    // installed.
    ui.call({inventory_summary, "configure", "-text",
             std::to_string(report.records.size()) + " packages" + SEPARATOR +
                 std::to_string(report.count(STATE_CURRENT)) + " current" + SEPARATOR +
                 std::to_string(report.count(STATE_UPDATE)) + " updates" + SEPARATOR +
                 std::to_string(report.count(STATE_MISSING)) + " not installed"});
}

}  // namespace tarnwick
