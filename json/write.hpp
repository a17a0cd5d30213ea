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
#include <cstring>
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

// Appends into a std::string through a pointer: the string is grown ahead of the writing and cut to
// the written length when the sink goes, so each piece costs a bounds check and a copy rather than a
// call into std::string. The string holds what was written only once the sink is gone, also when an
// allocation failed on the way.
class sink {
public:
    explicit sink(std::string& out) noexcept : out_(out), pos_(out.size()) {}
    ~sink() { out_.resize(pos_); }  // only ever shrinks: cannot throw
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;

    // Room for at least n more bytes; the pointer is valid until the next call of room().
    char* room(std::size_t n) {
        if (out_.size() - pos_ < n) grow(n);
        return out_.data() + pos_;
    }
    void advance(std::size_t n) noexcept { pos_ += n; }
    void put(char c) {
        *room(1) = c;
        ++pos_;
    }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        pos_ += text.size();
    }
    // A line feed and the indentation of `level`.
    void line_break(std::size_t level) {
        char* p = room(1 + level * 4 + blanks_size);
        *p = '\n';
        pos_ += 1 + indent(p + 1, level * 4);
    }
    // Writes n blanks at p, which has room for n + blanks_size bytes; gives n.
    static std::size_t indent(char* p, std::size_t n) noexcept {
        // one fixed-size copy covers the usual depths; the bytes past n are overwritten later
        if (n <= blanks_size) std::memcpy(p, blanks, blanks_size);
        else std::memset(p, ' ', n);
        return n;
    }
    static constexpr std::size_t blanks_size = 32;
    static constexpr char blanks[blanks_size + 1] = "                                ";
    void integer(std::int64_t v) {
        char* p = room(20);
        pos_ += static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p);
    }
private:
    void grow(std::size_t n);

    std::string& out_;
    std::size_t pos_;
};

void write_string(std::string_view text, sink& out);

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

inline void write_value(std::int64_t v, sink& out, std::size_t) { out.integer(v); }
inline void write_value(const std::string& s, sink& out, std::size_t) { write_string(s, out); }
template <record R>
void write_value(const R& r, sink& out, std::size_t level);

template <record R>
void write_value(const std::vector<R>& items, sink& out, std::size_t level) {
    if (items.empty()) {
        out.put("[]");
        return;
    }
    out.put('[');
    bool first = true;
    for (const R& item : items) {
        if (!first) out.put(',');
        first = false;
        out.line_break(level + 1);
        write_value(item, out, level + 1);
    }
    out.line_break(level);
    out.put(']');
}

template <record R>
void write_value(const std::optional<std::vector<R>>& list, sink& out, std::size_t level) {
    if (list) write_value(*list, out, level);
    else out.put("null");
}

template <record R>
void write_value(const R& r, sink& out, std::size_t level) {
    static_assert(keys_are_plain<R>(), "JSON keys must be plain ASCII: letters, digits and simple punctuation");
    static_assert(keys_are_unique<R>(), "each JSON key of a record must be its own");
    if constexpr (field_count<R> == 0) {
        out.put("{}");
    } else {
        out.put('{');
        bool first = true;
        for_each_field<R>([&](const auto& entry) {
            // the comma, the line break, the indentation and the key, in one piece; plain keys need no
            // escaping (checked above)
            const std::size_t indent = (level + 1) * 4;
            const std::size_t n = (first ? 0 : 1) + 1 + indent + 1 + entry.key.size() + 3;
            char* p = out.room(n + sink::blanks_size);
            if (!first) *p++ = ',';
            first = false;
            *p++ = '\n';
            p += sink::indent(p, indent);
            *p++ = '"';
            std::memcpy(p, entry.key.data(), entry.key.size());
            p += entry.key.size();
            std::memcpy(p, "\": ", 3);
            out.advance(n);
            write_value(r.*entry.member, out, level + 1);
        });
        out.line_break(level);
        out.put('}');
    }
}

}  // namespace detail

template <writable V>
void write_indented(const V& value, std::string& out) {
    out.reserve(out.size() + detail::size_hint(value, 0));
    detail::sink to(out);
    detail::write_value(value, to, 0);
}

}  // namespace tally::json
