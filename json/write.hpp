#pragma once
// The indented JSON text of a reply, byte for byte:
//
// - four blanks per level and no prefix; a line feed after "{" or "["; each member or element on its
//   own line; a comma ending every line but the last of its level; ": " after a key; the closing
//   bracket on its own line at the level of the line that opened it; "{}" and "[]" when empty; no line
//   feed after the last bracket;
// - a record is an object of its table's members in declaration order; an integer is decimal; an
//   absent list is null, also as the whole value (the text is then the four letters null);
// - a text is a string escaped by write_string.
//
// The writer cannot fail (short of memory). Thread-safe: no state outside the call.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tally::json {

// Appends `text` as a JSON string: \" \\ \n \r \t; every other byte below 0x20 as \u00XX with
// lower-case hex; < > & as \u003c \u003e \u0026 (the text may land inside a page); U+2028 and U+2029
// as \u2028 and \u2029; each byte that is not part of well-formed UTF-8 as \ufffd; everything else,
// DEL and other non-ASCII included, as it is.
void write_string(std::string_view text, std::string& out);

namespace detail {

template <class V>
struct writable_traits : std::false_type {};
template <record R>
struct writable_traits<R> : std::true_type {};
template <record R>
struct writable_traits<std::vector<R>> : std::true_type {};
template <record R>
struct writable_traits<std::optional<std::vector<R>>> : std::true_type {};

}  // namespace detail

// A record, a list of records, or a list that may be absent.
template <class V>
concept writable = detail::writable_traits<V>::value;

// Appends the indented JSON text of `value` to `out`.
template <writable V>
void write_indented(const V& value, std::string& out);

template <writable V>
std::string to_indented(const V& value) {
    std::string out;
    write_indented(value, out);
    return out;
}

namespace detail {

inline void write_integer(std::int64_t v, std::string& out) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void line_break(std::string& out, std::size_t level) {
    out.push_back('\n');
    out.append(level * 4, ' ');
}

// An estimate of the text's length, to reserve once: exact but for escapes and integer widths.
inline std::size_t size_hint(std::int64_t, std::size_t) { return 20; }
inline std::size_t size_hint(const std::string& s, std::size_t) { return s.size() + 2; }
template <record R>
std::size_t size_hint(const R& r, std::size_t level);
template <record R>
std::size_t size_hint(const std::vector<R>& items, std::size_t level) {
    std::size_t n = 2 + 1 + level * 4;
    for (const R& item : items) n += 2 + (level + 1) * 4 + size_hint(item, level + 1);
    return n;
}
template <record R>
std::size_t size_hint(const std::optional<std::vector<R>>& list, std::size_t level) {
    return list ? size_hint(*list, level) : 4;
}
template <record R>
std::size_t size_hint(const R& r, std::size_t level) {
    std::size_t n = 2 + 1 + level * 4;
    for_each_field<R>([&](const auto& entry) {
        n += 2 + (level + 1) * 4 + entry.key.size() + 4 + size_hint(r.*entry.member, level + 1);
    });
    return n;
}

inline void write_value(std::int64_t v, std::string& out, std::size_t) { write_integer(v, out); }
inline void write_value(const std::string& s, std::string& out, std::size_t) { write_string(s, out); }
template <record R>
void write_value(const R& r, std::string& out, std::size_t level);

template <record R>
void write_value(const std::vector<R>& items, std::string& out, std::size_t level) {
    if (items.empty()) {
        out.append("[]");
        return;
    }
    out.push_back('[');
    bool first = true;
    for (const R& item : items) {
        if (!first) out.push_back(',');
        first = false;
        line_break(out, level + 1);
        write_value(item, out, level + 1);
    }
    line_break(out, level);
    out.push_back(']');
}

template <record R>
void write_value(const std::optional<std::vector<R>>& list, std::string& out, std::size_t level) {
    if (list) write_value(*list, out, level);
    else out.append("null");
}

template <record R>
void write_value(const R& r, std::string& out, std::size_t level) {
    static_assert(keys_are_plain<R>(), "JSON keys must be plain ASCII: letters, digits and simple punctuation");
    if constexpr (field_count<R> == 0) {
        out.append("{}");
    } else {
        out.push_back('{');
        bool first = true;
        for_each_field<R>([&](const auto& entry) {
            if (!first) out.push_back(',');
            first = false;
            line_break(out, level + 1);
            // plain keys need no escaping (checked above)
            out.push_back('"');
            out.append(entry.key);
            out.append("\": ");
            write_value(r.*entry.member, out, level + 1);
        });
        line_break(out, level);
        out.push_back('}');
    }
}

}  // namespace detail

template <writable V>
void write_indented(const V& value, std::string& out) {
    out.reserve(out.size() + detail::size_hint(value, 0));
    detail::write_value(value, out, 0);
}

}  // namespace tally::json
