// Owning handle on a Tcl_Obj, and the conversions between C++ strings and Tcl values.
#pragma once

#include <tcl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

class Obj {
public:
    Obj() = default;
    // Takes a new reference on p (which may be a fresh object with refcount 0).
    explicit Obj(Tcl_Obj* p) : p_(p) { if (p_) Tcl_IncrRefCount(p_); }
    Obj(const Obj& o) : Obj(o.p_) {}
    Obj(Obj&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Obj& operator=(Obj o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Obj() { if (p_) Tcl_DecrRefCount(p_); }

    // Text in standard UTF-8 (NUL and characters outside the BMP included).
    static Obj text(std::string_view utf8);
    // Bytes in the system encoding, such as file names.
    static Obj native(std::string_view bytes);
    static Obj integer(long value);
    static Obj list(const std::vector<Obj>& items);

    Tcl_Obj* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // The value as standard UTF-8.
    std::string str() const;
    // The value in the system encoding (for file names).
    std::string native_str() const;
    long as_long() const;          // throws std::invalid_argument when not an integer
    bool as_bool() const;          // false for anything that is not a true boolean
    std::vector<Obj> elements() const;  // list elements; throws when not a list

private:
    Tcl_Obj* p_ = nullptr;
};

// One argument of a command vector: every C++ string becomes one whole word.
class Arg {
public:
    Arg(const char* s) : obj_(Obj::text(s)) {}
    Arg(const std::string& s) : obj_(Obj::text(s)) {}
    Arg(std::string_view s) : obj_(Obj::text(s)) {}
    Arg(int v) : obj_(Obj::integer(v)) {}
    Arg(long v) : obj_(Obj::integer(v)) {}
    Arg(Obj o) : obj_(std::move(o)) {}
    const Obj& obj() const { return obj_; }

private:
    Obj obj_;
};

}  // namespace tk
