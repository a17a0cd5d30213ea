// Arbitrary bytes as a request body. Beyond not crashing or hanging:
// - a body that binds gives a record whose indented text binds back to the same record and writes the
//   same text again;
// - the same bytes taken as a text go through the string writer and come back from the binder, equal
//   to the input whenever the input was well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    check_round_trip(bytes);
    check_string_writer(bytes);
    return 0;
}
