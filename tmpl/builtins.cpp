/*
 * Implements the functions a template can call by name and the escaping functions that run as
 * extra calls, and lists both in one table. Each function receives its evaluated arguments as a
 * vector and returns a value or throws call_error. The comparison functions are built from equal
 * and less; the public escapers read their arguments through eval_args, the inserted ones mostly
 * through stringify. Lookup scans the table: find_builtin sees all rows, find_public_builtin only
 * those marked public.
 */
#include "tmpl/builtins.hpp"

#include "base/html_escape.hpp"
#include "tmpl/escapers.hpp"
#include "tmpl/format.hpp"

namespace tally::tmpl::detail {

namespace {

enum class basic { invalid, boolean, integer, unsigned_, floating, string };

// Reduces a value to the class that decides how it compares. Maps, nil and missing values, like
// any other kind not named here, become invalid.
basic basic_kind(const value& v) {
    switch (v.k) {
    case value::kind::boolean: return basic::boolean;
    case value::kind::integer: return basic::integer;
    case value::kind::unsigned_: return basic::unsigned_;
    case value::kind::floating: return basic::floating;
    case value::kind::string: return basic::string;
    default: return basic::invalid;
    }
}

const std::string bad_comparison_type = "invalid type for comparison";
const std::string bad_comparison = "incompatible types for comparison";

bool equal(const value& a, const value& b) {
    basic k1 = basic_kind(a), k2 = basic_kind(b);
    if (k1 != k2) {
        // The sign is tested before the cast. Without that, -1 would turn into
        // 18446744073709551615 and equal that unsigned number.
        if (k1 == basic::integer && k2 == basic::unsigned_) return a.i >= 0 && static_cast<std::uint64_t>(a.i) == b.u;
        if (k1 == basic::unsigned_ && k2 == basic::integer) return b.i >= 0 && a.u == static_cast<std::uint64_t>(b.i);
        throw call_error{bad_comparison};
    }
    switch (k1) {
    case basic::boolean: return a.b == b.b;
    case basic::integer: return a.i == b.i;
    case basic::unsigned_: return a.u == b.u;
    case basic::floating: return a.f == b.f;
    case basic::string: return a.s == b.s;
    case basic::invalid: break;
    }
    // only the data map is left, and maps do not compare
    throw call_error{"non-comparable type " + to_text(b) + ": " + type_name(b)};
}

// Both operands must have a basic kind, and that is checked before the kinds are matched, so a map
// on either side gives the invalid type message rather than the incompatible one.
bool less(const value& a, const value& b) {
    basic k1 = basic_kind(a);
    if (k1 == basic::invalid) throw call_error{bad_comparison_type};
    basic k2 = basic_kind(b);
    if (k2 == basic::invalid) throw call_error{bad_comparison_type};
    if (k1 != k2) {
        // A negative number is below any unsigned one, so -1 against 0 is true without a cast. In
        // the mirrored case below, a negative b gives false.
        if (k1 == basic::integer && k2 == basic::unsigned_) return a.i < 0 || static_cast<std::uint64_t>(a.i) < b.u;
        if (k1 == basic::unsigned_ && k2 == basic::integer) return b.i >= 0 && a.u < static_cast<std::uint64_t>(b.i);
        throw call_error{bad_comparison};
    }
    switch (k1) {
    // Booleans can be equal but have no order, so lt true false fails.
    case basic::boolean: throw call_error{bad_comparison_type};
    case basic::integer: return a.i < b.i;
    case basic::unsigned_: return a.u < b.u;
    case basic::floating: return a.f < b.f;
    case basic::string: return a.s < b.s;
    case basic::invalid: break;
    }
    throw call_error{bad_comparison_type};
}

value fn_eq(std::vector<value>& a) {
    // The table asks for only one fixed argument, so the missing second one is caught here.
    if (a.size() < 2) throw call_error{"missing argument for comparison"};
    // The first argument is compared with the others in turn, and the first match ends the search.
    // eq 1 1 "x" is therefore true, while eq 1 "x" 1 throws on reaching "x".
    for (std::size_t i = 1; i < a.size(); ++i)
        if (equal(a[0], a[i])) return value::of_bool(true);
    return value::of_bool(false);
}
value fn_ne(std::vector<value>& a) { return value::of_bool(!equal(a[0], a[1])); }
value fn_lt(std::vector<value>& a) { return value::of_bool(less(a[0], a[1])); }
value fn_le(std::vector<value>& a) { return value::of_bool(less(a[0], a[1]) || equal(a[0], a[1])); }
value fn_gt(std::vector<value>& a) {
    bool le = less(a[0], a[1]) || equal(a[0], a[1]);
    return value::of_bool(!le);
}
value fn_ge(std::vector<value>& a) { return value::of_bool(!less(a[0], a[1])); }

value fn_not(std::vector<value>& a) { return value::of_bool(!truth(a[0])); }
// Fills the fn slot of and, or and call, the rows that carry a special tag; it ignores its
// arguments and computes nothing.
value fn_unused(std::vector<value>&) { return value::missing(); }

value fn_len(std::vector<value>& a) {
    const value& v = a[0];
    // Counts bytes, not characters: a UTF-8 "é" has length 2.
    if (v.k == value::kind::string) return value::of_int(static_cast<std::int64_t>(v.s.size()));
    if (v.k == value::kind::map) return value::of_int(0);
    if (v.k == value::kind::nil || v.k == value::kind::missing) throw call_error{"len of nil pointer"};
    throw call_error{std::string("len of type ") + type_name(v)};
}

// Turns an index argument into a number from 0 to cap inclusive. cap itself is allowed because a
// slice may end at the string's length; fn_index rules it out on its own.
std::int64_t index_arg(const value& index, std::size_t cap) {
    std::int64_t x;
    if (index.k == value::kind::integer) x = index.i;
    else if (index.k == value::kind::unsigned_) x = static_cast<std::int64_t>(index.u);
    else if (index.k == value::kind::nil || index.k == value::kind::missing) throw call_error{"cannot index slice/array with nil"};
    else throw call_error{std::string("cannot index slice/array with type ") + type_name(index)};
    // An unsigned index beyond the int64 range has become negative in the cast and is rejected by
    // the first test.
    if (x < 0 || static_cast<std::uint64_t>(x) > cap) throw call_error{"index out of range: " + std::to_string(x)};
    return x;
}

value fn_index(std::vector<value>& a) {
    // A copy, because each round replaces it with the element found and the next index applies to
    // that. With no indexes it is returned unchanged.
    value item = a[0];
    if (item.k == value::kind::nil) throw call_error{"index of untyped nil"};
    for (std::size_t k = 1; k < a.size(); ++k) {
        const value& index = a[k];
        switch (item.k) {
        // Reached when an earlier index already gave nil, as when a map is indexed by two keys.
        case value::kind::nil:
            throw call_error{"index of nil pointer"};
        case value::kind::string: {
            std::int64_t x = index_arg(index, item.s.size());
            if (static_cast<std::size_t>(x) >= item.s.size()) throw call_error{"index out of range: " + std::to_string(x)};
            // The unsigned char step keeps bytes above 127 positive: index "abc" 1 gives 98, and a
            // byte 0xC3 gives 195.
            item = value::of_uint(static_cast<unsigned char>(item.s[static_cast<std::size_t>(x)]), true);
            break;
        }
        case value::kind::map:
            if (index.k != value::kind::string) {
                if (index.k == value::kind::nil) throw call_error{"value is nil; should be of type string"};
                throw call_error{std::string("value has type ") + type_name(index) + "; should be string"};
            }
            item = value::nil();  // the data holds no keys: the element type's zero value, a nil
            break;
        default:
            throw call_error{std::string("can't index item of type ") + type_name(item)};
        }
    }
    return item;
}

value fn_slice(std::vector<value>& a) {
    const value& item = a[0];
    if (item.k == value::kind::nil) throw call_error{"slice of untyped nil"};
    std::size_t n = a.size() - 1;
    if (n > 3) throw call_error{"too many slice indexes: " + std::to_string(n)};
    if (item.k != value::kind::string) throw call_error{std::string("can't slice item of type ") + type_name(item)};
    if (n == 3) throw call_error{"cannot 3-index slice a string"};
    // Missing bounds default to the whole string. For "hello" with 1 and 3, idx becomes {1, 3} and
    // the result is substr(1, 2), "el".
    std::int64_t idx[2] = {0, static_cast<std::int64_t>(item.s.size())};
    for (std::size_t k = 0; k < n; ++k) idx[k] = index_arg(a[k + 1], item.s.size());
    // Both bounds are within the length by now, but their order is not yet known; a reversed pair
    // would make the length passed to substr negative. Equal bounds give an empty string.
    if (idx[0] > idx[1]) throw call_error{"invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1])};
    return value::of_string(item.s.substr(static_cast<std::size_t>(idx[0]), static_cast<std::size_t>(idx[1] - idx[0])));
}

value fn_print(std::vector<value>& a) { return value::of_string(sprint(a)); }
value fn_println(std::vector<value>& a) { return value::of_string(sprintln(a)); }
value fn_printf(std::vector<value>& a) {
    std::string format = a[0].s;
    std::vector<value> rest(a.begin() + 1, a.end());
    return value::of_string(sprintf(format, rest));
}

// The built-in escapers read their operands as print does, except that one string stays itself.
std::string eval_args(const std::vector<value>& a) {
    if (a.size() == 1 && a[0].k == value::kind::string) return a[0].s;
    return sprint(a);
}
value fn_html(std::vector<value>& a) { return value::of_string(base::escape_html(eval_args(a))); }
value fn_js(std::vector<value>& a) { return value::of_string(text_js_escape(eval_args(a))); }
value fn_urlquery(std::vector<value>& a) { return value::of_string(query_escape(eval_args(a))); }

value esc_eval_args(std::vector<value>& a) { return value::of_string(eval_args(a)); }
value esc_attr(std::vector<value>& a) { return value::of_string(html_escape(stringify(a))); }
value esc_comment(std::vector<value>&) { return value::of_string(""); }
value esc_css(std::vector<value>& a) { return value::of_string(css_escape(stringify(a))); }
value esc_css_value(std::vector<value>& a) { return value::of_string(css_value_filter(stringify(a))); }
value esc_name(std::vector<value>& a) { return value::of_string(html_name_filter(stringify(a))); }
// Attribute values, HTML text and rcdata use the same html_escape; three separate functions give
// each table row its own.
value esc_html(std::vector<value>& a) { return value::of_string(html_escape(stringify(a))); }
value esc_js_regexp(std::vector<value>& a) { return value::of_string(js_regexp_escape(stringify(a))); }
value esc_js_str(std::vector<value>& a) { return value::of_string(js_string_escape(stringify(a))); }
// Gets the values themselves, not their text, so that js_value_escape can still see their types.
value esc_js_val(std::vector<value>& a) { return value::of_string(js_value_escape(a)); }
value esc_nospace(std::vector<value>& a) { return value::of_string(html_nospace_escape(stringify(a))); }
value esc_rcdata(std::vector<value>& a) { return value::of_string(html_escape(stringify(a))); }
value esc_srcset(std::vector<value>& a) { return value::of_string(srcset_escape(stringify(a))); }
value esc_url(std::vector<value>& a) { return value::of_string(url_escape(stringify(a))); }
value esc_url_filter(std::vector<value>& a) { return value::of_string(url_filter(stringify(a))); }
// The table names differ from the function names here: _esc_url is this one, and _esc_url_query is
// esc_url.
value esc_url_norm(std::vector<value>& a) { return value::of_string(url_normalize(stringify(a))); }

using pk = param_kind;
using sp = builtin::special;

// A row that leaves out the last entry gets special::none. Functions such as fn_lt index their
// arguments without testing the size, so a row's fixed count must not be lower than what its
// function reads. The table has static storage, so pointers into it stay valid for the whole run.
const builtin table[] = {
    {"and", 1, true, pk::value, pk::value, fn_unused, true, sp::and_},
    {"call", 1, true, pk::value, pk::value, fn_unused, true, sp::call},
    {"html", 0, true, pk::any, pk::any, fn_html, true},
    {"index", 1, true, pk::value, pk::value, fn_index, true},
    {"slice", 1, true, pk::value, pk::value, fn_slice, true},
    {"js", 0, true, pk::any, pk::any, fn_js, true},
    {"len", 1, false, pk::value, pk::value, fn_len, true},
    {"not", 1, false, pk::value, pk::value, fn_not, true},
    {"or", 1, true, pk::value, pk::value, fn_unused, true, sp::or_},
    {"print", 0, true, pk::any, pk::any, fn_print, true},
    {"printf", 1, true, pk::string, pk::any, fn_printf, true},
    {"println", 0, true, pk::any, pk::any, fn_println, true},
    {"urlquery", 0, true, pk::any, pk::any, fn_urlquery, true},
    {"eq", 1, true, pk::value, pk::value, fn_eq, true},
    {"ge", 2, false, pk::value, pk::value, fn_ge, true},
    {"gt", 2, false, pk::value, pk::value, fn_gt, true},
    {"le", 2, false, pk::value, pk::value, fn_le, true},
    {"lt", 2, false, pk::value, pk::value, fn_lt, true},
    {"ne", 2, false, pk::value, pk::value, fn_ne, true},
    // inserted by the escaper only
    {"_eval_args_", 0, true, pk::any, pk::any, esc_eval_args, false},
    {"_esc_attr", 0, true, pk::any, pk::any, esc_attr, false},
    {"_esc_comment", 0, true, pk::any, pk::any, esc_comment, false},
    {"_esc_css", 0, true, pk::any, pk::any, esc_css, false},
    {"_esc_css_value", 0, true, pk::any, pk::any, esc_css_value, false},
    {"_esc_attr_name", 0, true, pk::any, pk::any, esc_name, false},
    {"_esc_html", 0, true, pk::any, pk::any, esc_html, false},
    {"_esc_js_regexp", 0, true, pk::any, pk::any, esc_js_regexp, false},
    {"_esc_js_string", 0, true, pk::any, pk::any, esc_js_str, false},
    {"_esc_js_value", 0, true, pk::any, pk::any, esc_js_val, false},
    {"_esc_unquoted_attr", 0, true, pk::any, pk::any, esc_nospace, false},
    {"_esc_rcdata", 0, true, pk::any, pk::any, esc_rcdata, false},
    {"_esc_srcset", 0, true, pk::any, pk::any, esc_srcset, false},
    {"_esc_url_query", 0, true, pk::any, pk::any, esc_url, false},
    {"_esc_url_filter", 0, true, pk::any, pk::any, esc_url_filter, false},
    {"_esc_url", 0, true, pk::any, pk::any, esc_url_norm, false},
};

}  // namespace

const builtin* find_builtin(std::string_view name) {
    for (const builtin& b : table)
        if (b.name == name) return &b;
    return nullptr;
}

// A name such as _esc_html gives null here, the same answer as for an unknown name.
const builtin* find_public_builtin(std::string_view name) {
    const builtin* b = find_builtin(name);
    return b != nullptr && b->is_public ? b : nullptr;
}

}  // namespace tally::tmpl::detail
