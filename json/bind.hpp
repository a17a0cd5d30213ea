#pragma once
// Body binding: decoding one JSON value from the start of a request body into a wire record.
//
// - Leading white space is skipped and exactly one value is read; bytes after it are never examined.
// - The whole value is checked before any member is set, so an empty body, a body of white space, a
//   value cut short or a syntax error anywhere in it fails and leaves the record untouched.
// - A top-level null succeeds and leaves the record untouched; any other top-level kind but an object
//   fails and leaves it untouched.
// - An object sets members one key at a time, in body order: the member whose key equals the body's
//   key, else the first (in declaration order) whose key equals it ignoring ASCII letter case, with
//   U+017F taken as s and U+212A as k; else the key and its value are skipped. A repeated key sets its
//   member again: the last value wins.
// - An integer member takes a number without fraction or exponent within the signed 64-bit range; a
//   text member takes a string, escapes decoded, each ill-formed UTF-8 byte and each unpaired
//   surrogate escape becoming U+FFFD; a list member takes an array, element i bound onto the list's
//   element i (a new element starts empty) by these same rules, the list ending with the array's
//   length; `[]` makes the list present and empty.
// - null leaves any member as it was. Any other value is a mismatch: the member keeps its value, the
//   value is skipped, decoding goes on; once the object has been read the binding fails, with every
//   other member set.
//
// A body may also come in pieces as it arrives (bind_pieces): pieces are read only until the value is
// complete, and the outcome is the one the whole body gives.
//
// Thread-safe: no state outside the call. The error text is ours; it is not meant for a peer.
// The syntax check is our own scanner (json/scan.hpp): Boost.JSON's parser rejects unpaired surrogate
// escapes, which must bind as U+FFFD.

#include <string>
#include <string_view>
#include <version>

#include "json/kept_bytes.hpp"
#include "json/record.hpp"
#include "json/scan.hpp"

#include "base/expected.hpp"

namespace tally::json {

// Why a body did not bind: "the body is empty", "cannot bind a string to the integer member \"tid\"".
struct decode_error {
    std::string text;
};

// The binding itself; what a failure leaves in `out` is told above. Call it qualified,
// tally::json::bind(...): with a std::string argument an unqualified call finds std::bind by
// argument-dependent lookup.
template <record R>
base::expected<void, decode_error> bind(std::string_view body, R& out);

// The same binding for a body read in pieces: each call of `next_piece()` gives the body's next bytes
// as a std::string_view (valid until the next call), and an empty one once the body has ended. It is
// called only until the value is complete: what follows is left unread. Memory: an object that spans
// pieces is kept until it has been checked (nothing is set before), its own size while it comes and
// twice that for the moment it is joined into one text; a value within one piece is bound where it
// lies; white space before the value, and a value of any other kind, are checked as they pass and not
// kept.
template <record R, class NextPiece>
base::expected<void, decode_error> bind_pieces(NextPiece&& next_piece, R& out);

namespace detail {

// The first mismatch of a binding, kept for the error text; later ones only count.
struct bind_state {
    bool mismatch = false;
    std::string first;
    std::string key_scratch;

    void note(std::string_view found, std::string_view wanted, std::string_view key) {
        if (mismatch) return;
        mismatch = true;
        first.append("cannot bind ").append(found).append(" to the ").append(wanted).append(" member \"");
        first.append(key).append("\"");
    }
};

inline std::string_view kind_of(char first_byte) {
    switch (first_byte) {
    case '"': return "a string";
    case '{': return "an object";
    case '[': return "an array";
    case 't':
    case 'f': return "a boolean";
    default: return "a number";
    }
}

template <record R>
void bind_object(reader& in, R& out, bind_state& state);

inline void bind_member(reader& in, std::int64_t& member, std::string_view key, bind_state& state) {
    const char c = in.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
        const reader::number n = in.read_number();
        if (n.fits) member = n.value;
        else state.note(n.integral ? "an out-of-range number" : "a number with a fraction or exponent", "integer", key);
        return;
    }
    if (c != 'n') state.note(kind_of(c), "integer", key);
    in.skip_value();
}

inline void bind_member(reader& in, std::string& member, std::string_view key, bind_state& state) {
    const char c = in.peek();
    if (c == '"') {
        in.read_string(member);
        return;
    }
    if (c != 'n') state.note(kind_of(c), "text", key);
    in.skip_value();
}

template <record E>
void bind_member(reader& in, std::optional<std::vector<E>>& member, std::string_view key, bind_state& state) {
    const char c = in.peek();
    if (c != '[') {
        if (c != 'n') state.note(kind_of(c), "list", key);
        in.skip_value();
        return;
    }
    std::vector<E> items = member ? std::move(*member) : std::vector<E>{};
    std::size_t count = 0;
    in.consume('[');
    if (!in.consume(']')) {
        do {
            if (count == items.size()) items.emplace_back();
            E& item = items[count++];
            const char e = in.peek();
            if (e == '{') {
                bind_object(in, item, state);
            } else {
                if (e != 'n') state.note(kind_of(e), "list element of the", key);
                in.skip_value();
            }
        } while (in.consume(','));
        in.consume(']');
    }
    items.resize(count);
    member = std::move(items);
}

// The index of the member that `key` selects, or field_count<R> when none does.
template <record R>
std::size_t select_field(std::string_view key) {
    static constexpr auto keys = keys_of<R>();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (equal_ignoring_case(key, keys[i])) return i;
    }
    return keys.size();
}

template <record R>
void bind_object(reader& in, R& out, bind_state& state) {
    static_assert(keys_are_plain<R>(), "JSON keys must be plain ASCII: letters, digits and simple punctuation");
    static_assert(keys_are_unique<R>(), "each JSON key of a record must be its own");
    in.consume('{');
    if (in.consume('}')) return;
    do {
        const std::string_view key = in.read_key(state.key_scratch);
        in.consume(':');
        const std::size_t i = select_field<R>(key);
        if (i == field_count<R>) {
            in.skip_value();
            continue;
        }
        visit_field<R>(i, [&](const auto& entry) { bind_member(in, out.*entry.member, entry.key, state); });
    } while (in.consume(','));
    in.consume('}');
}

}  // namespace detail

template <record R, class NextPiece>
base::expected<void, decode_error> bind_pieces(NextPiece&& next_piece, R& out) {
    detail::value_scanner scan;
    detail::kept_bytes kept;  // an object's bytes so far, once it spans pieces
    std::string joined;
    std::string_view value;
    for (;;) {
        const std::string_view piece = next_piece();
        const std::size_t piece_offset = scan.offset();
        const auto status = piece.empty() ? scan.finish() : scan.feed(piece);
        if (status == detail::value_scanner::status::failed) return base::unexpected(decode_error{scan.error()});
        const bool complete = status == detail::value_scanner::status::complete;
        if (!scan.begun() || scan.first_byte() != '{') {
            if (complete) break;
            continue;
        }
        const std::size_t from = scan.begin() > piece_offset ? scan.begin() - piece_offset : 0;
        const std::size_t to = complete ? scan.end() - piece_offset : piece.size();
        const std::string_view part = piece.substr(from, to - from);
        if (complete && kept.empty()) {
            value = part;
            break;
        }
        kept.append(part);
        if (complete) {
            joined = kept.join();
            value = joined;
            break;
        }
    }
    const char first = scan.first_byte();
    if (first == 'n') return {};
    if (first != '{')
        return base::unexpected(decode_error{std::string("cannot bind ").append(detail::kind_of(first)).append(" to a record")});
    detail::reader in(value.data(), value.data() + value.size());
    detail::bind_state state;
    detail::bind_object(in, out, state);
    if (state.mismatch) return base::unexpected(decode_error{std::move(state.first)});
    return {};
}

template <record R>
base::expected<void, decode_error> bind(std::string_view body, R& out) {
    bool given = false;
    return bind_pieces(
        [&] {
            if (given) return std::string_view();
            given = true;
            return body;
        },
        out);
}

}  // namespace tally::json
