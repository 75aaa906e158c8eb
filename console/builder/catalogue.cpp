/*
 * Holds the table of profiles and builds the engine's command lines from a script path, a dry-run
 * flag and a list of names. The command builders put their words in a vector and pass it to
 * join_command, which quotes word by word, so callers hand in raw text.
 */
#include "builder/catalogue.hpp"

namespace tarnwick {

// The order here is the order in the drop-down list. Full Workstation copies ORDER, so a key added
// there joins it without a change here.
const std::vector<Profile> PROFILE_MODULES{
    {"Minimal", std::vector<std::string_view>{"core"}},
    {"Development", std::vector<std::string_view>{"core", "development", "python", "node"}},
    {"Python Development", std::vector<std::string_view>{"core", "development", "python"}},
    {"Web Development",
     std::vector<std::string_view>{"core", "development", "python", "node", "web_stack", "php_stack", "databases"}},
    {"Network / Security", std::vector<std::string_view>{"core", "networking"}},
    {"Server", std::vector<std::string_view>{"core", "networking", "web_stack", "php_stack", "databases"}},
    {"Media", std::vector<std::string_view>{"core", "media", "desktop"}},
    {"Privacy", std::vector<std::string_view>{"core", "networking", "privacy"}},
    {"Full Workstation", std::vector<std::string_view>(ORDER.begin(), ORDER.end())},
    {"Custom", std::nullopt},
};

// The pointer refers into the constant table, so it stays valid and must not be freed.
const Profile* find_profile(std::string_view name) {
    for (const auto& p : PROFILE_MODULES)
        if (p.name == name) return &p;
    return nullptr;
}

namespace {

// Compares explicit ranges, so the locale plays no part and bytes outside ASCII count as unsafe
// and get quoted.
bool safe_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-': case '_':
            return true;
        default:
            return false;
    }
}

std::string join_words(const std::vector<std::string>& items, char sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// With dry_run and the items core and python, the words after the script are --dry-run --modules
// core,python. The comma is a safe character, so such a list stays unquoted.
std::string compose(const std::string& script, bool dry_run, const char* list_option,
                    const std::vector<std::string>& items) {
    std::vector<std::string> words{"sudo", script};
    if (dry_run) words.emplace_back("--dry-run");
    words.emplace_back(list_option);
    words.push_back(join_words(items, ','));
    return join_command(words);
}

}  // namespace

std::string shell_quote(std::string_view word) {
    // Without the quotes, an empty word would vanish from the command line.
    if (word.empty()) return "''";
    bool safe = true;
    for (char c : word) safe = safe && safe_char(c);
    if (safe) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // A single quote cannot appear inside single quotes, so it closes them, adds the quote in
        // double quotes and reopens them: it's becomes 'it'"'"'s'.
        if (c == '\'') out += "'\"'\"'";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string join_command(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += shell_quote(words[i]);
    }
    return out;
}

std::string compose_module_command(const std::string& script, bool dry_run,
                                   const std::vector<std::string>& modules) {
    // Gives an empty string instead of a command with an empty list, and callers take it to mean
    // that nothing is selected.
    if (modules.empty()) return {};
    return compose(script, dry_run, "--modules", modules);
}

std::string build_package_command(const std::string& script, bool dry_run,
                                  const std::vector<std::string>& packages) {
    return compose(script, dry_run, "--packages", packages);
}

std::string build_refresh_command(const std::string& script) {
    return join_command({"sudo", script, "--refresh-lists"});
}

}  // namespace tarnwick
