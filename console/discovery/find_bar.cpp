/*
 * Builds a row with a search entry, a choice of what to show and a count, and calls changed_ when
 * either input changes. The search text lives in a Tcl variable watched by a write trace, and the
 * choice lives in show_. The counts come in through counted, which shows them only while something
 * is narrowed. The destructor takes back the trace and this bar's share of the key bindings on
 * ".".
 */
#include "discovery/find_bar.hpp"

namespace tarnwick {
namespace {

// Tk tells the two key names apart: with Caps Lock on, the key arrives as F.
constexpr const char* FIND_KEYS[] = {"<Control-f>", "<Control-F>"};

}  // namespace

FindBar::FindBar(tk::Ui& ui, std::string path, const std::string& name, std::function<void()> changed)
    : ui_(ui), frame_(std::move(path)), changed_(std::move(changed)) {
    // The variable and the command names are built from name, so bars that exist together need
    // different names.
    const std::string prefix = "::tarnwick::" + name;
    variable_ = prefix + "_search";
    ui_.set_var(variable_, tk::Obj::text(""));
    ui_.call({"ttk::frame", frame_});
    const std::string search_label = frame_ + ".search_label";
    ui_.call({"ttk::label", search_label, "-text", "Search:"});
    entry_ = frame_ + ".search";
    ui_.call({"ttk::entry", entry_, "-width", 22, "-textvariable", variable_});
    const std::string show_label = frame_ + ".show_label";
    ui_.call({"ttk::label", show_label, "-text", "Show:"});
    show_box_ = frame_ + ".show";
    std::vector<tk::Obj> labels;
    for (const auto& choice : SHOW_CHOICES) labels.push_back(tk::Obj::text(std::string(choice.label)));
    ui_.call({"ttk::combobox", show_box_, "-state", "readonly", "-width", 16, "-values", tk::Obj::list(labels)});
    ui_.call({show_box_, "set", std::string(SHOW_CHOICES[0].label)});
    showing_ = frame_ + ".showing";
    ui_.call({"ttk::label", showing_, "-style", "Sub.TLabel", "-text", ""});
    ui_.call({"pack", search_label, "-side", "left"});
    ui_.call({"pack", entry_, "-side", "left", "-padx", "6 14"});
    ui_.call({"pack", show_label, "-side", "left"});
    ui_.call({"pack", show_box_, "-side", "left", "-padx", "6 14"});
    ui_.call({"pack", showing_, "-side", "left"});

    searched_ = prefix + "_searched";
    commands_.push_back(ui_.command(searched_, [this](auto) { changed_(); }));
    // Added after the variable's first value is set, so construction does not call changed_. From
    // here on a write to the variable runs it, whether it comes from typing or from a script.
    ui_.call({"trace", "add", "variable", variable_, "write", searched_});
    commands_.push_back(ui_.command(prefix + "_search_clear", [this](auto) {
        // This write fires the trace, which calls changed_, so no call is needed here.
        ui_.set_var(variable_, tk::Obj::text(""));
    }));
    ui_.call({"bind", entry_, "<Escape>", prefix + "_search_clear"});
    commands_.push_back(ui_.command(prefix + "_show_chosen", [this](auto) {
        const std::string chosen = ui_.call({show_box_, "get"}).str();
        for (const auto& choice : SHOW_CHOICES)
            if (choice.label == chosen) show_ = choice.show;
        ui_.call({show_box_, "selection", "clear"});
        changed_();
    }));
    ui_.call({"bind", show_box_, "<<ComboboxSelected>>", prefix + "_show_chosen"});
    // Ctrl+F is the page's while the page shows (the bindings of "." reach
    // every widget of the window).
    find_ = prefix + "_find";
    commands_.push_back(ui_.command(find_, [this](auto) {
        // Ctrl+F runs the command of every bar bound on "."; only one whose entry is on screen may
        // take the focus.
        if (ui_.call({"winfo", "viewable", entry_}).as_bool()) {
            ui_.call({"focus", entry_});
            ui_.call({entry_, "selection", "range", 0, "end"});
        }
    }));
    // The "+" appends to the key's script on a new line instead of replacing what other bars put
    // there; the destructor relies on that one line per command.
    for (const char* key : FIND_KEYS) ui_.call({"bind", ".", key, "+" + find_});
}

FindBar::~FindBar() {
    if (Tcl_InterpDeleted(ui_.interp())) return;
    try {
        ui_.call({"trace", "remove", "variable", variable_, "write", searched_});
        // The binding of "." holds one line per page; this page's goes.
        for (const char* key : FIND_KEYS) {
            std::string kept;
            const std::string script = ui_.call({"bind", ".", key}).str();
            // Rebuilds the script without this bar's line: "a_find\nb_find" becomes "b_find" when
            // a_find goes. If nothing is kept, the empty string removes the binding.
            for (size_t at = 0; at < script.size();) {
                size_t end = script.find('\n', at);
                if (end == std::string::npos) end = script.size();
                const std::string line = script.substr(at, end - at);
                if (!line.empty() && line != find_) kept += (kept.empty() ? "" : "\n") + line;
                at = end + 1;
            }
            ui_.call({"bind", ".", key, kept});
        }
    } catch (const tk::TclError&) {
        // "." is gone already, and its bindings with it.
    }
}

std::string FindBar::text() { return ui_.get_var(variable_).str(); }

bool FindBar::narrows() { return show_ != Show::all || !text().empty(); }

void FindBar::counted(size_t n, size_t m) {
    ui_.call({showing_, "configure", "-text",
              narrows() ? "Showing " + std::to_string(n) + " of " + std::to_string(m) : std::string()});
}

}  // namespace tarnwick
