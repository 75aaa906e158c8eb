// Engine output bytes to text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Decodes bytes strictly from the locale's character encoding (LC_CTYPE) to
// UTF-8 and folds CR LF and lone CR to LF. nullopt when a byte sequence is
// invalid in that encoding.
std::optional<std::string> decode_output(std::string_view bytes);

// Converts bytes strictly from the character encoding codeset to UTF-8;
// nullopt when a byte sequence is invalid in it (from "UTF-8", a check).
std::optional<std::string> to_utf8(std::string_view bytes, const char* codeset);

// Only the line-end folding, for text that already is UTF-8.
std::string fold_line_ends(std::string_view text);

}  // namespace tarnwick
