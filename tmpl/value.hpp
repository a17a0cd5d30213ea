#pragma once
// The values a template works with: literals, what the built-in functions return, and the data
// (always a map of string to anything, and here always an empty one).
#include <cstdint>
#include <string>

namespace tally::tmpl::detail {

struct value {
    enum class kind : std::uint8_t { missing, nil, boolean, integer, unsigned_, floating, string, map };

    kind k = kind::missing;  // missing: "no value", what a lookup on the data gives
    bool is_byte = false;    // an unsigned value read out of a string by index
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string s;

    static value missing() { return {}; }
    static value nil() {
        value v;
        v.k = kind::nil;
        return v;
    }
    static value of_bool(bool x) {
        value v;
        v.k = kind::boolean;
        v.b = x;
        return v;
    }
    static value of_int(std::int64_t x) {
        value v;
        v.k = kind::integer;
        v.i = x;
        return v;
    }
    static value of_uint(std::uint64_t x, bool byte = false) {
        value v;
        v.k = kind::unsigned_;
        v.u = x;
        v.is_byte = byte;
        return v;
    }
    static value of_float(double x) {
        value v;
        v.k = kind::floating;
        v.f = x;
        return v;
    }
    static value of_string(std::string x) {
        value v;
        v.k = kind::string;
        v.s = std::move(x);
        return v;
    }
    static value data() {
        value v;
        v.k = kind::map;
        return v;
    }
};

// "int", "string", "map[string]interface {}", ... as printing and error texts name them.
const char* type_name(const value& v);
// Truth as if and with see it: zero, empty and missing are false.
bool truth(const value& v);

}  // namespace tally::tmpl::detail
