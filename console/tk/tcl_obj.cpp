/*
 * Converts between C++ strings and Tcl values, for standard UTF-8 text and for bytes in the system
 * encoding. Both directions go through one pair of helpers, which copy plain ASCII directly and
 * send the rest through a Tcl encoding. The readers turn a failed conversion into an exception, or
 * into false for booleans.
 */
#include "tk/tcl_obj.hpp"

#include <stdexcept>

namespace tk {
namespace {

// NUL counts as not plain because Tcl stores it inside text as the two bytes C0 80. An empty
// string is plain.
bool plain_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c == 0 || c >= 0x80) return false;
    return true;
}

Obj convert_in(Tcl_Encoding enc, std::string_view bytes) {
    if (plain_ascii(bytes)) return Obj(Tcl_NewStringObj(bytes.data(), static_cast<int>(bytes.size())));
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(enc, bytes.data(), static_cast<int>(bytes.size()), &ds);
    Obj o(Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return o;
}

std::string convert_out(Tcl_Encoding enc, Tcl_Obj* p) {
    if (!p) return {};
    int len = 0;
    const char* s = Tcl_GetStringFromObj(p, &len);
    std::string_view v(s, static_cast<size_t>(len));
    if (plain_ascii(v)) return std::string(v);
    // The converted bytes live in the DString's buffer, so they are copied into out before it is
    // freed.
    Tcl_DString ds;
    Tcl_UtfToExternalDString(enc, s, len, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

// Tcl keeps text in its own form of UTF-8; the "utf-8" encoding converts it
// from and to the standard form.
Tcl_Encoding utf8() {
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
    return enc;
}

}  // namespace

Obj Obj::text(std::string_view utf8_text) { return convert_in(utf8(), utf8_text); }
// A null encoding means the system encoding to Tcl.
Obj Obj::native(std::string_view bytes) { return convert_in(nullptr, bytes); }
Obj Obj::integer(long value) { return Obj(Tcl_NewLongObj(value)); }

Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> v;
    v.reserve(items.size());
    // The pointers are borrowed from items; the new list takes its own references to them.
    for (const auto& o : items) v.push_back(o.get());
    return Obj(Tcl_NewListObj(static_cast<int>(v.size()), v.data()));
}

std::string Obj::str() const { return convert_out(utf8(), p_); }
std::string Obj::native_str() const { return convert_out(nullptr, p_); }

long Obj::as_long() const {
    long v = 0;
    // With a null interpreter Tcl leaves no error message behind, so a failed conversion does not
    // disturb the interpreter's result.
    if (!p_ || Tcl_GetLongFromObj(nullptr, p_, &v) != TCL_OK) throw std::invalid_argument("not an integer");
    return v;
}

bool Obj::as_bool() const {
    int v = 0;
    if (!p_ || Tcl_GetBooleanFromObj(nullptr, p_, &v) != TCL_OK) return false;
    return v != 0;
}

std::vector<Obj> Obj::elements() const {
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (!p_ || Tcl_ListObjGetElements(nullptr, p_, &n, &items) != TCL_OK) throw std::invalid_argument("not a list");
    std::vector<Obj> out;
    out.reserve(static_cast<size_t>(n));
    // Each element gets its own reference and so outlives the list's array, which Tcl may free
    // when the list changes type.
    for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
    return out;
}

}  // namespace tk
