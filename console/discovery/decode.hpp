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

// Only the line-end folding, for text that already is UTF-8.
std::string fold_line_ends(std::string_view text);

}  // namespace tarnwick
