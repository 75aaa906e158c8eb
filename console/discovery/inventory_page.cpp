#include "discovery/inventory_page.hpp"

#include "discovery/report.hpp"

namespace tarnwick {
namespace {

std::string state_text(const std::string& state) {
    if (state == STATE_CURRENT) return "Current";
    if (state == STATE_UPDATE) return "Update available";
    if (state == STATE_MISSING) return "Not installed";
    if (state == STATE_UNAVAILABLE) return "Unavailable";
    return state;
}

constexpr const char* SEPARATOR = "   \u2022   ";

}  // namespace

InventoryPage::InventoryPage(tk::Ui& ui, std::string path, std::function<void()> refresh)
    : ui_(ui), frame_(std::move(path)), refresh_(std::move(refresh)) {
    refresh_command_ = ui_.command("::tarnwick::refresh_inventory", [this](auto) { refresh_(); });
    const std::string bar = frame_ + ".bar";
    ui_.call({"ttk::frame", bar});
    ui_.call({"pack", bar, "-fill", "x", "-pady", "0 10"});
    refresh_btn_ = bar + ".refresh";
    ui_.call({"ttk::button", refresh_btn_, "-text", "Refresh Inventory", "-command",
              "::tarnwick::refresh_inventory"});
    ui_.call({"pack", refresh_btn_, "-side", "left"});
    summary_ = bar + ".summary";
    ui_.call({"ttk::label", summary_, "-style", "Sub.TLabel", "-text", "Installed package inventory"});
    ui_.call({"pack", summary_, "-side", "left", "-padx", 12});

    const std::string shell = frame_ + ".shell";
    ui_.call({"frame", shell, "-background", "#0b0505", "-highlightbackground", "#3f1110", "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", 1});
    tree_ = shell + ".tree";
    ui_.call({"ttk::treeview", tree_, "-columns", "software module state installed candidate", "-show",
              "headings", "-selectmode", "browse"});
    struct Column { const char* id; const char* heading; int width; int minwidth; };
    const Column columns[] = {{"software", "Software", 245, 180},
                              {"module", "Module", 165, 120},
                              {"state", "State", 165, 140},
                              {"installed", "Installed Version", 190, 150},
                              {"candidate", "Repository Candidate", 210, 160}};
    for (const auto& c : columns) ui_.call({tree_, "heading", c.id, "-text", c.heading});
    for (const auto& c : columns)
        ui_.call({tree_, "column", c.id, "-width", c.width, "-minwidth", c.minwidth, "-anchor", "w",
                  "-stretch", 1});
    const std::string vbar = shell + ".vscroll";
    const std::string hbar = shell + ".hscroll";
    ui_.call({"ttk::scrollbar", vbar, "-orient", "vertical", "-command",
              tk::Obj::list({tk::Obj::text(tree_), tk::Obj::text("yview")})});
    ui_.call({"ttk::scrollbar", hbar, "-orient", "horizontal", "-command",
              tk::Obj::list({tk::Obj::text(tree_), tk::Obj::text("xview")})});
    ui_.call({tree_, "configure", "-yscrollcommand", tk::Obj::list({tk::Obj::text(vbar), tk::Obj::text("set")}),
              "-xscrollcommand", tk::Obj::list({tk::Obj::text(hbar), tk::Obj::text("set")})});
    ui_.call({"grid", tree_, "-row", 0, "-column", 0, "-sticky", "nsew"});
    ui_.call({"grid", vbar, "-row", 0, "-column", 1, "-sticky", "ns"});
    ui_.call({"grid", hbar, "-row", 1, "-column", 0, "-sticky", "ew"});
    ui_.call({"grid", "rowconfigure", shell, 0, "-weight", 1});
    ui_.call({"grid", "columnconfigure", shell, 0, "-weight", 1});
}

void InventoryPage::populate(const std::string& output) {
    ui_.call({tree_, "delete", ui_.call({tree_, "children", ""})});
    const PackageReport report = read_package_records(output);
    const tk::Obj root = tk::Obj::text("");
    const tk::Obj end = tk::Obj::text("end");
    const tk::Obj values = tk::Obj::text("-values");
    const tk::Obj insert = tk::Obj::text("insert");
    const tk::Obj tree = tk::Obj::text(tree_);
    for (const auto& rec : report.records) {
        ui_.call({tree, insert, root, end, values,
                  tk::Obj::list({tk::Obj::text(rec.package), tk::Obj::text(rec.module),
                                tk::Obj::text(state_text(rec.state)), tk::Obj::text(rec.installed),
                                tk::Obj::text(rec.candidate)})});
    }
    ui_.call({summary_, "configure", "-text",
              std::to_string(report.records.size()) + " packages" + SEPARATOR +
                 std::to_string(report.count(STATE_CURRENT)) + " current" + SEPARATOR +
                 std::to_string(report.count(STATE_UPDATE)) + " updates" + SEPARATOR +
                 std::to_string(report.count(STATE_MISSING)) + " not installed"});
}

void InventoryPage::scan_started() {
    ui_.call({summary_, "configure", "-text", "Refreshing installed package inventory..."});
    ui_.call({refresh_btn_, "state", "disabled"});
}

void InventoryPage::scan_ended(bool ok, const std::string& error) {
    ui_.call({refresh_btn_, "state", "!disabled"});
    if (!ok) ui_.call({summary_, "configure", "-text", "Inventory scan failed: " + error});
}

}  // namespace tarnwick
