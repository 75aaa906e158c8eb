/*
 * Builds the fleet page in Tk and keeps its table of hosts in step with the inventory, scans and
 * actions. Reading the inventory fills rows_; a scan runs the status playbook, polls a directory
 * for report files and replaces the rows of the hosts that answered; refill then draws the rows
 * that pass the search and filter. Programs run through hooks_ and answer by callback, so each
 * callback tests a weak pointer to alive_ before it touches the page. scan_ is set while a scan
 * runs, and a scan that cannot start yet waits in pending_scan_ with scan_waits_ set.
 */
#include "fleet/fleet_page.hpp"

#include "common/decode.hpp"
#include "common/palette.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace tarnwick {
namespace {

long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }

// Text of nothing but white space comes back empty, which inventory_read and scan_ended take to
// mean that the program said nothing.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file sets the failure bit on text and not on in, so it comes back as an empty
    // string rather than nullopt.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// A file of the reports directory: the host it is about and what it holds.
enum class Note { report, failed, unreachable };
// Splits a file name into host and kind by its ending: "web1.example.tsv" is a report about
// "web1.example". Other names, "." and ".." among them, give nullopt.
std::optional<std::pair<std::string, Note>> note_of(const std::string& name) {
    for (const auto& [suffix, note] : {std::pair{std::string(".tsv"), Note::report},
                                       std::pair{std::string(".failed"), Note::failed},
                                       std::pair{std::string(".unreachable"), Note::unreachable}}) {
        // The name must be longer than the ending, so a file called just ".tsv" does not stand for
        // a host with an empty name.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return std::pair{name.substr(0, name.size() - suffix.size()), note};
    }
    return std::nullopt;
}

// The table's fonts, and the room Tk's treeview keeps beside a cell's text
// (4 pixels either side) and a heading's (6 either side and a border).
constexpr const char* CELL_FONT = "TkFixedFont 10";
constexpr const char* HEADING_FONT = "TkDefaultFont 10 bold";
constexpr long CELL_PADDING = 8;
constexpr long HEADING_PADDING = 14;

constexpr const char* SORT_UP = " \u25b2";
constexpr const char* SORT_DOWN = " \u25bc";

}  // namespace

// Builds the widgets from top to bottom and then starts the first inventory read. The table comes
// last, so nothing before it may call refill, which needs tree_.
FleetPage::FleetPage(tk::Ui& ui, std::string path, Paths paths, Hooks hooks)
    : ui_(ui), frame_(std::move(path)), paths_(std::move(paths)), hooks_(std::move(hooks)), timers_(ui.interp()),
      cell_fit_(ui, CELL_FONT), heading_fit_(ui, HEADING_FONT) {
    const std::string bar = frame_ + ".bar";
    ui_.call({"ttk::frame", bar});
    ui_.call({"pack", bar, "-fill", "x", "-pady", "0 8"});
    struct Button {
        const char* name;
        const char* text;
        std::function<void()> fn;
    };
    const Button top[] = {
        {"scan", "Scan Fleet", [this] { scan(); }},
        {"inventory", "Choose Inventory\u2026", [this] { choose_inventory(); }},
        {"save", "Save Report\u2026", [this] { save_report(); }},
    };
    const Button actions[] = {
        {"update", "Update Selected Hosts", [this] { run_action(FleetAction::update_all); }},
        {"security", "Security Updates Only", [this] { run_action(FleetAction::security_only); }},
        {"check", "Check for Updates", [this] { run_action(FleetAction::check_updates); }},
    };
    const std::string act = frame_ + ".actions";
    ui_.call({"ttk::frame", act});
    ui_.call({"pack", act, "-fill", "x", "-pady", "0 8"});
    for (const auto& [parent, list] : {std::pair{bar, std::span<const Button>(top)},
                                       std::pair{act, std::span<const Button>(actions)}}) {
        bool first = true;
        for (const auto& b : list) {
            const std::string widget = parent + "." + b.name;
            const std::string cmd = std::string("::tarnwick::fleet_") + b.name;
            // The callback holds its own copy of fn, because the button arrays are gone once the
            // constructor returns.
            command(cmd, [fn = b.fn](auto) { fn(); });
            ui_.call({"ttk::button", widget, "-text", b.text, "-command", cmd});
            ui_.call({"pack", widget, "-side", "left", "-padx", first ? "0" : "6 0"});
            buttons_[b.name] = widget;
            first = false;
        }
    }
    inventory_label_ = bar + ".inventory_label";
    ui_.call({"ttk::label", inventory_label_, "-style", "Sub.TLabel", "-text", "Inventory: reading\u2026"});
    ui_.call({"pack", inventory_label_, "-side", "left", "-padx", 12});

    summary_ = frame_ + ".summary";
    ui_.call({"ttk::label", summary_, "-style", "Sub.TLabel", "-text", ""});
    ui_.call({"pack", summary_, "-fill", "x", "-pady", "0 8"});
    // Tk puts the label's new width in place of %w, so long messages wrap again whenever the
    // window changes size.
    command("::tarnwick::fleet_summary_width", [this](std::span<Tcl_Obj* const> args) {
        ui_.call({summary_, "configure", "-wraplength", tk::word(args, 0)});
    });
    ui_.call({"bind", summary_, "<Configure>", "::tarnwick::fleet_summary_width %w"});

    // Search and Show, as on the software pages.
    const std::string find = frame_ + ".find";
    ui_.call({"ttk::frame", find});
    ui_.call({"pack", find, "-fill", "x", "-pady", "0 8"});
    search_var_ = "::tarnwick::fleet_search";
    // Set before the trace below is added; otherwise this write would call refill while there is
    // no table yet.
    ui_.set_var(search_var_, tk::Obj::text(""));
    entry_ = find + ".search";
    show_box_ = find + ".show";
    showing_ = find + ".showing";
    std::vector<tk::Obj> labels;
    for (const auto& choice : HOST_SHOW_CHOICES) labels.push_back(tk::Obj::text(std::string(choice.label)));
    ui_.call({"ttk::label", find + ".search_label", "-text", "Search:"});
    ui_.call({"ttk::entry", entry_, "-width", 22, "-textvariable", search_var_});
    ui_.call({"ttk::label", find + ".show_label", "-text", "Show:"});
    ui_.call({"ttk::combobox", show_box_, "-state", "readonly", "-width", 16, "-values", tk::Obj::list(labels)});
    ui_.call({show_box_, "set", std::string(HOST_SHOW_CHOICES[0].label)});
    ui_.call({"ttk::label", showing_, "-style", "Sub.TLabel", "-text", ""});
    for (const auto& [w, pad] : {std::pair{find + ".search_label", "0"}, std::pair{entry_, "6 14"},
                                 std::pair{find + ".show_label", "0"}, std::pair{show_box_, "6 14"},
                                 std::pair{showing_, "0"}})
        ui_.call({"pack", w, "-side", "left", "-padx", pad});
    command("::tarnwick::fleet_searched", [this](auto) { narrowed(); });
    // The trace sees writes from typing and from the program alike, so the Escape command has only
    // to empty the variable for the table to follow.
    ui_.call({"trace", "add", "variable", search_var_, "write", "::tarnwick::fleet_searched"});
    command("::tarnwick::fleet_search_clear", [this](auto) { ui_.set_var(search_var_, tk::Obj::text("")); });
    ui_.call({"bind", entry_, "<Escape>", "::tarnwick::fleet_search_clear"});
    command("::tarnwick::fleet_show_chosen", [this](auto) {
        const std::string chosen = ui_.call({show_box_, "get"}).str();
        for (const auto& choice : HOST_SHOW_CHOICES)
            if (choice.label == chosen) show_ = choice.status;
        // Choosing an entry leaves the combobox text selected; this takes the highlight away.
        ui_.call({"selection", "clear", "-displayof", show_box_});
        narrowed();
    });
    ui_.call({"bind", show_box_, "<<ComboboxSelected>>", "::tarnwick::fleet_show_chosen"});

    const std::string shell = frame_ + ".shell";
    ui_.call({"frame", shell, "-background", palette::ROW_ODD, "-highlightbackground", palette::RULE,
              "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", 1});
    tree_ = shell + ".tree";
    std::vector<tk::Obj> ids;
    for (const auto& c : HOST_COLUMN_INFO) ids.push_back(tk::Obj::text(c.id));
    // With "-show headings" the tree column #0 is hidden, so the first data column is #1 when Tk
    // names columns by position. tip_at counts on this.
    ui_.call({"ttk::treeview", tree_, "-columns", tk::Obj::list(ids), "-show", "headings", "-selectmode", "extended"});
    command("::tarnwick::fleet_sort", [this](std::span<Tcl_Obj* const> args) {
        sort_by(static_cast<int>(tk::word(args, 0).as_long()));
    });
    for (int c = 0; c < HOST_COLUMNS; ++c) {
        const auto& info = HOST_COLUMN_INFO[static_cast<size_t>(c)];
        // The command is built as a Tcl list that carries the column's number, which sort_by casts
        // to a HostColumn. HOST_COLUMN_INFO and that enum must therefore keep the same order.
        ui_.call({tree_, "heading", info.id, "-text", info.heading, "-command",
                  tk::Obj::list({tk::Obj::text("::tarnwick::fleet_sort"), tk::Obj::integer(c)})});
        // Every heading whole, with its sort mark whichever way it points.
        const long heading = heading_fit_.width(std::string(info.heading) + SORT_DOWN) + HEADING_PADDING;
        // Column 1 alone takes up spare width. The minimum is the heading's own width, so dragging
        // a border cannot cut the heading off.
        ui_.call({tree_, "column", info.id, "-width", std::max(info.width, heading), "-minwidth", heading, "-anchor",
                  "w", "-stretch", c == 1 ? 1 : 0});
    }
    tip_ = std::make_unique<tk::Tooltip>(ui_, frame_ + ".tip", palette::RAISED, palette::TEXT_FIELD, CELL_FONT);
    command("::tarnwick::fleet_tip", [this](std::span<Tcl_Obj* const> args) {
        const std::string text = tip_at(tk::word(args, 0).as_long(), tk::word(args, 1).as_long());
        if (text.empty()) tip_->hide();
        else tip_->rest(text);
    });
    command("::tarnwick::fleet_tip_hide", [this](auto) { tip_->hide(); });
    ui_.call({"bind", tree_, "<Motion>", "::tarnwick::fleet_tip %x %y"});
    ui_.call({"bind", tree_, "<Leave>", "::tarnwick::fleet_tip_hide"});
    tk::grid_scrolled(ui_, shell, tree_, true);

    // No message box while the page is being built: when Ansible is missing, the labels alone say
    // so.
    if (ansible_present(false)) load_inventory();
}

FleetPage::~FleetPage() {
    // Answers still on their way find the page gone (alive_ goes with it).
    timers_.cancel_all();
    // With an error_code, a file that cannot be removed is reported in ec and not thrown out of
    // the destructor. The directory goes here because scan_ended will not run for a page that is
    // gone.
    std::error_code ec;
    if (scan_) std::filesystem::remove_all(scan_->dir, ec);
}

// Gives the whole failure text over the status cell of a lost host, the cell's value where the
// column is too narrow for it, and otherwise an empty string, which hides the tip.
std::string FleetPage::tip_at(long x, long y) {
    const std::string item = ui_.call({tree_, "identify", "item", x, y}).str();
    const std::string column = ui_.call({tree_, "identify", "column", x, y}).str();  // "#1", "#2", ...
    // Item ids are "h" and an index into rows_, such as "h12". Over a heading or below the last
    // row Tk names no item, and the length test ends it there.
    if (item.size() < 2 || item[0] != 'h' || column.size() < 2) return {};
    const size_t i = std::stoul(item.substr(1));
    // "#1" becomes column 0. A "#0" would wrap round to the largest size_t, which the range test
    // below turns away.
    const size_t c = std::stoul(column.substr(1)) - 1;
    if (i >= rows_.size() || c >= HOST_COLUMN_INFO.size()) return {};
    const HostRow& row = rows_[i];
    const bool lost = row.status == HostStatus::failed || row.status == HostStatus::unreachable;
    if (c == static_cast<size_t>(HostColumn::status) && lost && !row.failure.empty()) return row.failure;
    const std::string value = ui_.call({tree_, "set", item, HOST_COLUMN_INFO[c].id}).str();
    // The text has the column's width less the padding: a column of 120 pixels shows at most 112
    // pixels of text.
    const long room = ui_.call({tree_, "column", HOST_COLUMN_INFO[c].id, "-width"}).as_long() - CELL_PADDING;
    return cell_fit_.width(value) > room ? value : std::string();
}

void FleetPage::command(const std::string& name, tk::Callback fn) { commands_.push_back(ui_.command(name, std::move(fn))); }

// PATH is searched anew on each call, so an Ansible installed into one of its directories while
// the page is open is found at the next click.
std::optional<std::string> FleetPage::program(const char* name) {
    const char* path = std::getenv("PATH");
    return find_on_path(name, path ? path : "");
}

// Both labels are updated whatever tell says; tell only adds the message box, for calls that
// follow from something the user did.
bool FleetPage::ansible_present(bool tell) {
    std::vector<std::string> missing;
    // The configuration program is not required, since load_inventory falls back to a general
    // wording without it.
    for (const char* name : {PLAYBOOK_PROGRAM, INVENTORY_PROGRAM})
        if (!program(name)) missing.emplace_back(name);
    if (missing.empty()) return true;
    const std::string text = missing_ansible_message(missing);
    ui_.call({summary_, "configure", "-text", text});
    ui_.call({inventory_label_, "configure", "-text", "Inventory: none (Ansible is not installed)"});
    if (tell) hooks_.message("warning", text);
    return false;
}

void FleetPage::load_inventory() {
    const auto inventory = program(INVENTORY_PROGRAM);
    if (!inventory) {
        ansible_present(true);
        return;
    }
    // Each read takes a number, and an answer whose number is no longer the latest is dropped. If
    // a second inventory is chosen while read 1 runs, read 2 decides the table even when read 1
    // answers last.
    const unsigned long number = ++inventory_reads_;
    ui_.call({inventory_label_, "configure", "-text", "Inventory: reading\u2026"});
    std::weak_ptr<bool> alive = alive_;
    // Holds copies of all it needs, since it may run from the configuration callback after
    // load_inventory has returned. The path is only for display: "-i" is passed just when
    // inventory_ is set, and otherwise Ansible picks its own sources.
    auto read_hosts = [this, alive, number, inventory = *inventory](const std::string& path) {
        std::vector<std::string> args{"--list"};
        if (inventory_) args.insert(args.end(), {"-i", *inventory_});
        hooks_.run(inventory, args, INVENTORY_LIMIT,
                   [this, alive, number, path](int rc, const std::string& out, const std::string& err) {
                       // The alive test must come first, because inventory_reads_ belongs to the
                       // page.
                       if (alive.expired() || number != inventory_reads_) return;
                       inventory_read(rc, out, err, path);
                   });
    };
    if (inventory_) {
        read_hosts(*inventory_);
        return;
    }
    // Which file Ansible reads by itself: its configuration says.
    const auto config = program(CONFIG_PROGRAM);
    if (!config) {
        read_hosts("Ansible's default inventory");
        return;
    }
    hooks_.run(*config, {"dump"}, INVENTORY_LIMIT,
               [alive, read_hosts](int rc, const std::string& out, const std::string&) {
                   if (alive.expired()) return;
                   // A failed dump is no error for the user: it only costs the name of the source
                   // in the label, and the hosts are still read.
                   const std::string sources = rc == 0 ? inventory_sources(out) : "";
                   read_hosts(sources.empty() ? "Ansible's default inventory" : sources);
               });
}

void FleetPage::inventory_read(int rc, const std::string& out, const std::string& err, const std::string& path) {
    std::vector<std::string> hosts;
    try {
        // A failed exit is thrown as the same error as unreadable output, so both end in one
        // handler. That handler leaves rows_ and inventory_path_ as they were, and the table keeps
        // its last good contents.
        if (rc != 0) throw InventoryError(trimmed(err).empty() ? "ansible-inventory exited with status " + std::to_string(rc)
                                                               : trimmed(err));
        hosts = inventory_hosts(out);
    } catch (const InventoryError& e) {
        ui_.call({inventory_label_, "configure", "-text", "Inventory: " + path + " (cannot be read)"});
        ui_.call({summary_, "configure", "-text", std::string("The inventory cannot be read: ") + e.what()});
        scan_waits_ = false;
        return;
    }
    // A path that is not empty also tells scan_hosts that an inventory has been read.
    inventory_path_ = path;
    ui_.call({inventory_label_, "configure", "-text", tarnwick::inventory_label(path, hosts.size())});
    std::vector<HostRow> rows;
    rows.reserve(hosts.size());
    for (auto& host : hosts) {
        // A host already in the table keeps its row, scan results included, and a new one starts
        // with just its name. Hosts no longer in the inventory drop out. row_of_host_ still refers
        // to the old rows_ here, so set_rows must wait until the loop is done.
        const auto known = row_of_host_.find(host);
        if (known != row_of_host_.end()) rows.push_back(rows_[known->second]);
        else {
            HostRow fresh;
            fresh.host = std::move(host);
            rows.push_back(std::move(fresh));
        }
    }
    set_rows(std::move(rows));
    // Must follow set_rows: an empty pending list means every host, and scan_hosts takes those
    // from rows_.
    if (scan_waits_) {
        scan_waits_ = false;
        // exchange empties pending_scan_ and passes on a separate list. Passing the member itself
        // would let scan_hosts append to the list it is reading.
        scan_hosts(std::exchange(pending_scan_, {}));
    }
}

void FleetPage::choose_inventory() {
    const std::string chosen = ui_.call({"tk_getOpenFile", "-title", "Choose an Ansible inventory", "-parent", "."}).str();
    if (chosen.empty()) return;
    inventory_ = chosen;
    if (ansible_present(true)) load_inventory();
}

void FleetPage::set_rows(std::vector<HostRow> rows) {
    rows_ = std::move(rows);
    row_of_host_.clear();
    for (size_t i = 0; i < rows_.size(); ++i) row_of_host_.emplace(rows_[i].host, i);
    refill();
}

// Replaces the host's row in place, or appends one for a host the table does not have, as can
// happen when another inventory is read during a scan. It does not draw, so callers can change
// several rows and call refill once.
void FleetPage::set_row(HostRow row) {
    const auto known = row_of_host_.find(row.host);
    if (known != row_of_host_.end()) {
        rows_[known->second] = std::move(row);
        return;
    }
    // The size before push_back is the new row's index: with 5 rows the new one gets 5. The name
    // must also be read before the row is moved away.
    row_of_host_.emplace(row.host, rows_.size());
    rows_.push_back(std::move(row));
}

// An empty result means different things to the callers: scan takes it as every host, while
// run_action refuses to go on.
std::vector<std::string> FleetPage::selected_hosts() {
    std::vector<std::string> hosts;
    const tk::Obj items = ui_.call({tree_, "selection"});
    for (const auto& item : items.elements()) {
        const std::string id = item.str();
        const size_t i = std::stoul(id.substr(1));
        if (i < rows_.size()) hosts.push_back(rows_[i].host);
    }
    return hosts;
}

std::vector<std::string> FleetPage::shown_hosts() const {
    std::vector<std::string> hosts;
    for (size_t i : view_) hosts.push_back(rows_[i].host);
    return hosts;
}

void FleetPage::refill() {
    // The selection is read before the items are deleted, for Tk forgets it along with them.
    const std::vector<std::string> selected = selected_hosts();
    view_ = host_view(rows_, ui_.get_var(search_var_).str(), show_, order_);
    ui_.call({tree_, "delete", ui_.call({tree_, "children", ""})});
    const long long now = now_seconds();
    const tk::Obj tree = tk::Obj::text(tree_), insert = tk::Obj::text("insert"), root = tk::Obj::text(""),
                  end = tk::Obj::text("end"), id = tk::Obj::text("-id"), values = tk::Obj::text("-values");
    // An item is named after its index in rows_, not its place in the view, so sorting and
    // searching leave the link from item to host intact.
    for (size_t i : view_) {
        const auto shown = shown_values(rows_[i], now);
        std::vector<tk::Obj> cells;
        cells.reserve(shown.size());
        for (const auto& v : shown) cells.push_back(tk::Obj::text(v));
        ui_.call({tree, insert, root, end, id, tk::Obj::text("h" + std::to_string(i)), values, tk::Obj::list(cells)});
    }
    std::vector<tk::Obj> again;
    for (const auto& host : selected) {
        const auto known = row_of_host_.find(host);
        // A host that the search or filter now hides has no item, and selecting one that does not
        // exist is an error in Tk. Such a host loses its selection.
        if (known != row_of_host_.end() && ui_.call({tree_, "exists", "h" + std::to_string(known->second)}).as_bool())
            again.push_back(tk::Obj::text("h" + std::to_string(known->second)));
    }
    if (!again.empty()) ui_.call({tree_, "selection", "set", tk::Obj::list(again)});
    const bool narrows = show_ || !ui_.get_var(search_var_).str().empty();
    ui_.call({showing_, "configure", "-text",
              narrows ? "Showing " + std::to_string(view_.size()) + " of " + std::to_string(rows_.size()) : ""});
    // During a scan the summary shows the progress, which the counts must not overwrite.
    if (!scan_) ui_.call({summary_, "configure", "-text", fleet_counts(rows_)});
}

void FleetPage::narrowed() { refill(); }

void FleetPage::sort_by(int column) {
    order_ = clicked(order_, static_cast<HostColumn>(column));
    // All headings are written again, so the mark on the previously sorted column goes away.
    for (int c = 0; c < HOST_COLUMNS; ++c) {
        const auto& info = HOST_COLUMN_INFO[static_cast<size_t>(c)];
        const char* mark = c == column ? (order_.descending ? SORT_DOWN : SORT_UP) : "";
        ui_.call({tree_, "heading", info.id, "-text", std::string(info.heading) + mark});
    }
    refill();
}

void FleetPage::scan() { scan_hosts(selected_hosts()); }

// Scans the given hosts, or every host in the table for an empty list. It may put the scan off:
// while another runs, scan_ended starts it later, and before the first inventory, inventory_read
// does.
void FleetPage::scan_hosts(const std::vector<std::string>& hosts) {
    if (!ansible_present(true)) return;
    if (scan_) {
        // After the one that runs: a run's end asks for the hosts it changed.
        for (const auto& h : hosts) pending_scan_.push_back(h);
        scan_waits_ = true;
        return;
    }
    if (inventory_path_.empty()) {
        // The inventory first: the scan counts its hosts.
        pending_scan_ = hosts;
        scan_waits_ = true;
        load_inventory();
        return;
    }
    const auto playbook = program(PLAYBOOK_PROGRAM);
    std::string dir = paths_.generated + "/fleet-scan.XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so from here on dir is the path of the
    // real, newly made directory.
    if (!mkdtemp(dir.data())) {
        hooks_.message("error", "Cannot make a directory for the fleet's reports in " + paths_.generated + ": " +
                                    std::strerror(errno));
        return;
    }
    const std::string vars = dir + "/vars.yml";
    {
        std::ofstream out(vars, std::ios::binary);
        // The reports directory is only named here, not created; look_at_reports takes a missing
        // one to mean that there are no reports yet.
        out << scan_vars_text(dir + "/reports");
        // Closing writes out what is still buffered, so the test below also catches a disk that
        // fills up at the last moment.
        out.close();
        if (!out) {
            hooks_.message("error", "Cannot write " + vars + ": " + std::strerror(errno));
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            return;
        }
    }
    Scan scan{dir, hosts, {}, 0};
    // The scan needs names to count and tick off, so an empty list is filled from rows_. scan_args
    // still gets the empty list and leaves "--limit" out. With 12 rows the summary starts at
    // "Scanned 0 of 12 hosts".
    if (scan.hosts.empty())
        for (const auto& row : rows_) scan.hosts.push_back(row.host);
    for (const auto& h : scan.hosts) scan.answered.emplace(h, false);
    // Set before the playbook is started, since scan_ended and look_at_reports both work on scan_.
    scan_ = std::move(scan);
    ui_.call({button("scan"), "state", "disabled"});
    ui_.call({summary_, "configure", "-text", "Scanned 0 of " + std::to_string(scan_->hosts.size()) + " hosts"});
    hooks_.working(true, "fleet");
    std::weak_ptr<bool> alive = alive_;
    hooks_.run(*playbook, scan_args(inventory_, hosts, vars, paths_.ansible + "/status.yml"), FLEET_SCAN_LIMIT,
               [this, alive](int rc, const std::string& out, const std::string& err) {
                   if (!alive.expired()) scan_ended(rc, out, err);
               });
    timers_.after(std::chrono::milliseconds(200), [this] { look_at_reports(); });
}

// Takes in the reports that have appeared since the last look and then sets the timer for the next
// one. Once scan_ is empty it returns without a new timer, which ends the polling.
void FleetPage::look_at_reports() {
    if (!scan_) return;
    const std::string reports = scan_->dir + "/reports";
    bool changed = false;
    if (DIR* d = opendir(reports.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const auto note = note_of(entry->d_name);
            if (!note) continue;
            const auto wanted = scan_->answered.find(note->first);
            // Passes over hosts that this scan did not ask for and those already counted. The
            // first file read for a host decides its row, and done rises once for each host.
            if (wanted == scan_->answered.end() || wanted->second) continue;
            const auto text = file_text(reports + "/" + entry->d_name);
            // A file that cannot be read is not marked as answered, so the next look tries it
            // again.
            if (!text) continue;
            const long long now = now_seconds();
            const auto utf8 = to_utf8(*text, "UTF-8");
            if (!utf8) set_row(host_failed(note->first, "The host's report is not UTF-8 text", now));
            else if (note->second == Note::report) set_row(host_from_report(note->first, read_package_records(*utf8), now));
            else if (note->second == Note::failed) set_row(host_failed(note->first, trimmed(*utf8), now));
            else set_row(host_unreachable(note->first, trimmed(*utf8), now));
            wanted->second = true;
            ++scan_->done;
            changed = true;
        }
        closedir(d);
    }
    // The table is drawn again only when a host has answered, not on each look five times a
    // second.
    if (changed) {
        refill();
        ui_.call({summary_, "configure", "-text", "Scanned " + std::to_string(scan_->done) + " of " +
                                                      std::to_string(scan_->hosts.size()) + " hosts"});
    }
    timers_.after(std::chrono::milliseconds(200), [this] { look_at_reports(); });
}

void FleetPage::scan_ended(int rc, const std::string& out, const std::string& err) {
    // A last look catches reports written since the previous one. It also sets a new timer, so
    // cancel_all has to come after it.
    look_at_reports();
    timers_.cancel_all();
    // A host that left nothing: Ansible failed it before its engine ran (what
    // Ansible said of it, when its output says), or the play never got to it.
    const std::string said = trimmed(err);
    const std::string status = "ansible-playbook exited with status " + std::to_string(rc);
    // The reason for hosts without a message of their own: what the program wrote to its error
    // output with the exit status below it, or a general sentence when it wrote nothing.
    const std::string why = said.empty() ? "The status playbook gave no answer for this host (" + status + ")"
                                         : said + "\n(" + status + ")";
    std::unordered_map<std::string, std::string> fatal;
    for (auto& [host, message] : fatal_messages(out)) fatal.emplace(std::move(host), std::move(message));
    const long long now = now_seconds();
    for (const auto& host : scan_->hosts) {
        if (scan_->answered[host]) continue;
        const auto known = fatal.find(host);
        // Ansible's message about this very host is preferred to the general reason. Every host
        // asked for thus ends the scan with a new row, whether it answered or not.
        set_row(host_failed(host, known != fatal.end() ? known->second + "\n(" + status + ")" : why, now));
    }
    std::error_code ec;
    std::filesystem::remove_all(scan_->dir, ec);
    // Must come after the reports are used and before refill, which writes the counts to the
    // summary only when no scan is set. The waiting scan below needs it too, or scan_hosts would
    // queue it again.
    scan_.reset();
    ui_.call({button("scan"), "state", "!disabled"});
    refill();
    hooks_.working(false, rc == 0 ? "fleet scanned" : "fleet scan: some hosts failed");
    if (scan_waits_ && !inventory_path_.empty()) {
        scan_waits_ = false;
        scan_hosts(std::exchange(pending_scan_, {}));
    }
}

// Hands the chosen action for the selected hosts to the launch hook and scans those hosts again
// when the run ends. Unlike a scan, an empty selection never stands for the whole fleet here.
void FleetPage::run_action(FleetAction action) {
    const std::vector<std::string> hosts = selected_hosts();
    if (hosts.empty()) {
        hooks_.message("info", "Select the hosts to act on in the table.");
        return;
    }
    if (!ansible_present(true)) return;
    // Read once, so that the command's words and the flag passed to launch agree.
    const bool dry = hooks_.dry_run();
    std::weak_ptr<bool> alive = alive_;
    // The callback keeps the host names from the moment of the click, so a later change of
    // selection does not change what is scanned. It ignores the exit status, because a failed run
    // may still have changed some hosts.
    const bool started = hooks_.launch(action_words(action, inventory_, hosts, dry, paths_.ansible + "/provision.yml"),
                                       !dry, [this, alive, hosts](int) {
                                           if (!alive.expired()) scan_hosts(hosts);
                                       });
    if (!started) hooks_.message("info", "Run manually:\n" + paths_.generated + "/" + FLEET_LAUNCHER_NAME);
}

void FleetPage::save_report() {
    const std::string target = ui_.call({"tk_getSaveFile", "-title", "Save fleet report", "-initialfile",
                                         "tarnwick-fleet.csv", "-defaultextension", ".csv", "-parent", "."})
                                   .str();
    // Tk returns an empty string when the dialog is cancelled.
    if (target.empty()) return;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out << fleet_csv(rows_, view_, now_seconds());
    out.close();
    // One test covers a file that did not open, a failed write and a failed close, as each leaves
    // the stream in a failed state.
    if (!out) {
        hooks_.message("error", "Cannot write " + target + ": " + std::strerror(errno));
        return;
    }
    hooks_.message("info", "Report saved to:\n" + target);
}

}  // namespace tarnwick
