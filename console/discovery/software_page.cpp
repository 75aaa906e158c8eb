#include "discovery/software_page.hpp"

#include "discovery/report.hpp"

namespace tarnwick {
namespace {

constexpr const char* SEPARATOR = "   \u2022   ";

}  // namespace

SoftwarePage::SoftwarePage(tk::Ui& ui, std::string path, Hooks hooks)
    : ui_(ui), frame_(std::move(path)), hooks_(std::move(hooks)) {
    command("::tarnwick::startup_scan", [this](auto) { hooks_.refresh(); });
    command("::tarnwick::run_selected_packages", [this](auto) { run_selected(); });

    const std::string bar = frame_ + ".bar";
    ui_.call({"ttk::frame", bar});
    ui_.call({"pack", bar, "-fill", "x", "-pady", "0 10"});
    refresh_btn_ = bar + ".refresh";
    ui_.call({"ttk::button", refresh_btn_, "-text", "Refresh Software State", "-command",
              "::tarnwick::startup_scan"});
    ui_.call({"pack", refresh_btn_, "-side", "left"});
    install_btn_ = bar + ".install";
    ui_.call({"ttk::button", install_btn_, "-text", "Install / Update Selected", "-command",
              "::tarnwick::run_selected_packages"});
    ui_.call({"pack", install_btn_, "-side", "left", "-padx", 6});
    summary_ = bar + ".summary";
    ui_.call({"ttk::label", summary_, "-style", "Sub.TLabel", "-text", "Waiting for inventory scan..."});
    ui_.call({"pack", summary_, "-side", "left", "-padx", 12});

    const std::string shell = frame_ + ".shell";
    ui_.call({"frame", shell, "-background", "#0b0505", "-highlightbackground", "#3f1110", "-highlightthickness", 1});
    ui_.call({"pack", shell, "-fill", "both", "-expand", 1});
    const std::string holder = shell + ".holder";
    ui_.call({"ttk::frame", holder});
    ui_.call({"pack", holder, "-fill", "both", "-expand", 1, "-padx", 1, "-pady", 1});
    canvas_ = holder + ".canvas";
    ui_.call({"canvas", canvas_, "-background", "#0b0505", "-highlightthickness", 0});
    const std::string scrollbar = holder + ".scroll";
    // The grid keeps only the rows in view, so the scrollbar drives the grid
    // itself rather than the canvas.
    command("::tarnwick::software_yview", [this](std::span<Tcl_Obj* const> args) { grid_->yview(args); });
    ui_.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", "::tarnwick::software_yview"});
    rows_frame_ = canvas_ + ".rows";
    ui_.call({"ttk::frame", rows_frame_});
    window_ = ui_.call({canvas_, "create", "window", 0, 0, "-window", rows_frame_, "-anchor", "nw"}).str();

    command("::tarnwick::software_canvas_configured", [this](std::span<Tcl_Obj* const> args) {
        ui_.call({canvas_, "itemconfigure", window_, "-width", tk::word(args, 0)});
        grid_->resize(tk::word(args, 1).as_long());
    });
    ui_.call({"bind", canvas_, "<Configure>", "::tarnwick::software_canvas_configured %w %h"});
    ui_.call({"pack", canvas_, "-side", "left", "-fill", "both", "-expand", 1});
    ui_.call({"pack", scrollbar, "-side", "right", "-fill", "y"});

    const std::pair<const char*, int> columns[] = {
        {"SOFTWARE", 245}, {"MODULE", 180}, {"STATE", 185}, {"INSTALLED", 165}, {"CANDIDATE", 165}};
    for (int c = 0; c < 5; ++c) {
        ui_.call({"grid", "columnconfigure", rows_frame_, c, "-minsize", columns[c].second, "-weight",
                  c == 0 ? 3 : 2, "-uniform", "software"});
    }
    for (int c = 0; c < 5; ++c) {
        const std::string header = rows_frame_ + ".h" + std::to_string(c);
        ui_.call({"ttk::label", header, "-text", columns[c].first, "-style", "SoftwareHeader.TLabel", "-anchor", "w"});
        ui_.call({"grid", header, "-row", 0, "-column", c, "-sticky", "nsew", "-padx", c == 0 ? "0" : "1 0"});
    }
    grid_ = std::make_unique<SoftwareGrid>(ui_, rows_frame_, scrollbar, rows_);
}

void SoftwarePage::command(const std::string& name, tk::Callback fn) {
    commands_.push_back(ui_.command(name, std::move(fn)));
}

void SoftwarePage::populate(const std::string& output) {
    // Every package gets a tick variable of its own, 0 at each fill; the grid
    // points its rows in view at the variables of the packages they show.
    ui_.unset_var(TICK_ARRAY);
    PackageReport report = read_package_records(output);
    rows_.clear();
    rows_.reserve(report.records.size());
    const tk::Obj unticked = tk::Obj::integer(0);
    for (auto& rec : report.records) {
        std::string var = SoftwareGrid::tick_var(rows_.size() + 1);
        ui_.set_var(var, unticked);
        rows_.push_back(SoftwareRow{std::move(rec), std::move(var)});
    }
    rows_.shrink_to_fit();  // held until the next fill
    grid_->refilled();
    ui_.call({summary_, "configure", "-text",
              "Current " + std::to_string(report.count(STATE_CURRENT)) + SEPARATOR + "Updates " +
                  std::to_string(report.count(STATE_UPDATE)) + SEPARATOR + "Not installed " +
                  std::to_string(report.count(STATE_MISSING)) + SEPARATOR + "Unavailable " +
                  std::to_string(report.count(STATE_UNAVAILABLE))});
}

std::vector<std::string> SoftwarePage::ticked_packages() {
    std::vector<std::string> names;
    for (const auto& row : rows_) {
        const std::string& state = row.record.state;
        if ((state == STATE_UPDATE || state == STATE_MISSING) && ui_.get_var(row.tick).as_bool())
            names.push_back(row.record.package);
    }
    return names;
}

void SoftwarePage::run_selected() {
    const std::vector<std::string> names = ticked_packages();
    if (names.empty()) {
        hooks_.message("info", "Select software marked UPDATE AVAILABLE or NOT INSTALLED.");
        return;
    }
    hooks_.install(names);
}

void SoftwarePage::scan_started() {
    ui_.call({summary_, "configure", "-text", "Reading installed software and update state..."});
    ui_.call({refresh_btn_, "state", "disabled"});
}

void SoftwarePage::scan_ended(bool ok) {
    ui_.call({refresh_btn_, "state", "!disabled"});
    if (!ok) ui_.call({summary_, "configure", "-text", "Software scan failed"});
}

}  // namespace tarnwick
