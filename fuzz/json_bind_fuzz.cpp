// Arbitrary bytes as a request body. Beyond not crashing or hanging:
// - the body given in pieces, one byte at a time and cut where a generator seeded by the body says,
//   binds exactly as whole: the same outcome, error text and record, with no piece asked for after
//   the one that completes the value;
// - a body that binds gives a record whose indented text binds back to the same record and writes the
//   same text again;
// - the same bytes taken as a text go through the string writer and come back from the binder, equal
//   to the input whenever the input was well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/bind.hpp"
#include "json/write.hpp"

namespace {

namespace json = tally::json;

struct item {
    std::int64_t N = 0;
    std::string S;
    static constexpr auto json_fields() { return json::fields(json::field("n", &item::N), json::field("s", &item::S)); }
    bool operator==(const item&) const = default;
};

// Every member kind, keys with an s and a k for the folding, and a member without a key.
struct fuzz_record {
    std::int64_t ID = 0;
    std::string Kind;
    std::optional<std::vector<item>> Items;
    std::string Hidden;
    std::int64_t Size = 0;
    static constexpr auto json_fields() {
        return json::fields(json::field("id", &fuzz_record::ID), json::field("kind", &fuzz_record::Kind),
                            json::field("items", &fuzz_record::Items), json::field("size", &fuzz_record::Size));
    }
    bool operator==(const fuzz_record&) const = default;
};

struct text_only {
    std::string T;
    static constexpr auto json_fields() { return json::fields(json::field("t", &text_only::T)); }
};

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "json_bind_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

struct outcome {
    bool ok = false;
    std::string error;
    fuzz_record record;
    bool operator==(const outcome&) const = default;
};

// Binds `body` in pieces whose sizes `next_size()` gives, checking that no piece is asked for once one
// has brought the byte at `settle_at`, which completes the value.
template <class NextSize>
outcome bind_cut(std::string_view body, std::size_t settle_at, NextSize&& next_size) {
    std::size_t at = 0;
    bool ended = false;
    outcome out;
    auto r = json::bind_pieces(
        [&]() -> std::string_view {
            if (ended) fail("a piece was asked for after the body's end", body);
            if (at > settle_at) fail("a piece was asked for after the value was complete", body);
            if (at == body.size()) {
                ended = true;
                return {};
            }
            const std::size_t size = std::min(next_size(), body.size() - at);
            const std::string_view piece = body.substr(at, size);
            at += size;
            return piece;
        },
        out.record);
    out.ok = r.has_value();
    if (!r) out.error = r.error().text;
    return out;
}

void check_pieces(std::string_view body) {
    outcome whole;
    auto r = json::bind(body, whole.record);
    whole.ok = r.has_value();
    if (!r) whole.error = r.error().text;

    // The byte that completes the value: its last, or for a number at the top the byte after it, which
    // alone tells that it has ended (the body's end, when there is none).
    json::detail::value_scanner scan;
    auto status = body.empty() ? scan.finish() : scan.feed(body);
    if (status == json::detail::value_scanner::status::more) status = scan.finish();
    std::size_t settle_at = body.size();
    if (status == json::detail::value_scanner::status::complete) {
        const char first = scan.first_byte();
        const bool number = first == '-' || (first >= '0' && first <= '9');
        settle_at = number ? scan.end() : scan.end() - 1;
    }

    if (bind_cut(body, settle_at, [] { return std::size_t{1}; }) != whole) fail("cut byte by byte, the body binds otherwise", body);
    std::uint64_t seed = std::hash<std::string_view>{}(body) | 1;
    auto random_size = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return std::size_t{1} + seed % 64;
    };
    if (bind_cut(body, settle_at, random_size) != whole) fail("cut at random, the body binds otherwise", body);
}

void check_round_trip(std::string_view body) {
    fuzz_record first;
    if (!json::bind(body, first)) return;
    if (!first.Hidden.empty()) fail("a member without a key was set", body);
    const std::string text = json::to_indented(first);
    fuzz_record second;
    if (auto bound = json::bind(text, second); !bound)
        fail(("the written text does not bind: " + bound.error().text).c_str(), text);
    if (!(second == first)) fail("the written text binds to another record", text);
    if (json::to_indented(second) != text) fail("the record writes differently the second time", text);
}

void check_string_writer(std::string_view bytes) {
    std::string body = "{\"t\": ";
    json::write_string(bytes, body);
    body += "}";
    text_only back;
    if (!json::bind(body, back)) fail("a written string does not bind", body);
    // U+FFFD comes back only where the writer met bytes that were not UTF-8, or where the input held it
    if (back.T.find("\xef\xbf\xbd") == std::string::npos && back.T != bytes) fail("the text changed", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_pieces(bytes);
    check_round_trip(bytes);
    check_string_writer(bytes);
    return 0;
}
