/*
 * Converts bytes to UTF-8 through iconv and reduces line ends to LF. Engine output takes both
 * steps in that order, with the locale's codeset as the source, and a failed conversion ends it
 * with nullopt before any folding.
 */
#include "common/decode.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>

namespace tarnwick {

std::string fold_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> to_utf8(std::string_view bytes, const char* codeset) {
    std::string converted;
    // Also from UTF-8 to UTF-8: iconv then validates, strictly.
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A first guess only, 166 bytes for 100 of input; the loop doubles it when iconv reports
    // E2BIG.
    converted.resize(bytes.size() + bytes.size() / 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* out = converted.data();
    size_t out_left = converted.size();
    bool ok = true;
    while (in_left > 0) {
        size_t r = iconv(cd, &in, &in_left, &out, &out_left);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // resize may move the buffer, so the write position is kept as an offset and rebuilt;
            // in and in_left already stand past what was converted.
            size_t used = converted.size() - out_left;
            converted.resize(converted.size() * 2);
            out = converted.data() + used;
            out_left = converted.size() - used;
            continue;
        }
        ok = false;  // EILSEQ or an incomplete sequence at the end
        break;
    }
    // Writes out whatever iconv still holds back after the last input byte.
    if (ok && iconv(cd, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) ok = false;
    iconv_close(cd);
    if (!ok) return std::nullopt;
    converted.resize(converted.size() - out_left);
    return converted;
}

std::optional<std::string> decode_output(std::string_view bytes) {
    auto text = to_utf8(bytes, nl_langinfo(CODESET));
    if (!text) return std::nullopt;
    return fold_line_ends(*text);
}

}  // namespace tarnwick
