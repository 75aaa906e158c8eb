// The engine's modules, the profiles over them, and the two engine command lines.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct Module {
    std::string_view key;
    std::string_view label;
};

inline constexpr std::array<Module, 11> MODULES{{
    {"core", "Core Tools"},
    {"development", "Development Toolchain"},
    {"python", "Python Environment"},
    {"node", "Node.js Environment"},
    {"networking", "Networking / Diagnostics"},
    {"web_stack", "Apache + SQLite"},
    {"php_stack", "PHP Stack"},
    {"databases", "MySQL + phpMyAdmin"},
    {"privacy", "Privacy / Tor"},
    {"media", "Media / Graphics"},
    {"desktop", "Desktop Tools"},
}};

inline constexpr std::array<std::string_view, 11> ORDER{
    "core", "development", "python", "node", "networking", "web_stack",
    "php_stack", "databases", "privacy", "media", "desktop",
};

struct Profile {
    std::string_view name;
    // nullopt for "Custom", which keeps the module flags as they are.
    std::optional<std::vector<std::string_view>> modules;
};

extern const std::vector<Profile> PROFILE_MODULES;

// The profile of that name, or nullptr.
const Profile* find_profile(std::string_view name);

// One word quoted for a POSIX shell.
std::string shell_quote(std::string_view word);

// Quotes every word and joins them with single spaces.
std::string join_command(const std::vector<std::string>& words);

// The module command for the selected keys (already in catalogue order), or
// the empty string when none is selected.
std::string compose_module_command(const std::string& script, bool dry_run,
                                   const std::vector<std::string>& modules);

// The package command for the given names (at least one), in the order given.
std::string build_package_command(const std::string& script, bool dry_run,
                                  const std::vector<std::string>& packages);

// The command that refreshes the package lists. A refresh changes no
// package, so it is never a dry run.
std::string build_refresh_command(const std::string& script);

}  // namespace tarnwick
