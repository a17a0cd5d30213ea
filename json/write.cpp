#include "json/write.hpp"

#include <array>
#include <cstring>

#include "base/utf8.hpp"

namespace tally::json {
namespace {

// For each ASCII byte, its escape, or an empty view when it goes out as it is.
constexpr std::array<std::string_view, 128> ascii_escapes = [] {
    std::array<std::string_view, 128> t{};
    // \u00XX for the control characters, lower-case hex; a few have short forms
    constexpr std::string_view controls =
        "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u0008\\u0009\\u000a\\u000b\\u000c\\u000d"
        "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b"
        "\\u001c\\u001d\\u001e\\u001f";
    for (std::size_t c = 0; c < 0x20; ++c) t[c] = controls.substr(c * 6, 6);
    t['\n'] = "\\n";
    t['\r'] = "\\r";
    t['\t'] = "\\t";
    t['"'] = "\\\"";
    t['\\'] = "\\\\";
    // these three keep the text harmless when a page embeds it
    t['<'] = "\\u003c";
    t['>'] = "\\u003e";
    t['&'] = "\\u0026";
    return t;
}();

}  // namespace

namespace detail {

void sink::grow(std::size_t n) {
    // at least double, and take what a reserve() before the writing already set aside
    std::size_t want = out_.size() * 2;
    if (want < out_.capacity()) want = out_.capacity();
    if (want < pos_ + n) want = pos_ + n;
    if (want < 64) want = 64;
#if defined(__cpp_lib_string_resize_and_overwrite)
    // every byte of the new room is written before the sink keeps it (its destructor cuts the string
    // to what was written), so it need not be cleared first
    out_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
#else
    out_.resize(want);
#endif
}

void write_string(std::string_view text, sink& out) {
    // no byte of the text becomes more than six bytes, so a piece of `chunk` bytes (a sequence may run
    // over its end by three) fits in room for 6 * (chunk + 3) + the quotes
    constexpr std::size_t chunk = 4096;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    out.put('"');
    while (p < end) {
        const std::size_t piece = static_cast<std::size_t>(end - p) < chunk ? static_cast<std::size_t>(end - p) : chunk;
        char* const start = out.room(6 * (piece + 3) + 1);
        char* o = start;
        const auto* const piece_end = p + piece;
        while (p < piece_end) {
            const unsigned char c = *p;
            if (c < 0x80) {
                const std::string_view esc = ascii_escapes[c];
                if (esc.empty()) {
                    *o++ = static_cast<char>(c);
                } else {
                    std::memcpy(o, esc.data(), esc.size());
                    o += esc.size();
                }
                ++p;
                continue;
            }
            const std::size_t n = base::utf8_sequence_length(p, end);
            if (n == 3 && c == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) {
                // U+2028 and U+2029 end a line in script source
                std::memcpy(o, p[2] == 0xa8 ? "\\u2028" : "\\u2029", 6);
                o += 6;
                p += 3;
            } else if (n != 0) {
                std::memcpy(o, p, n);
                o += n;
                p += n;
            } else {
                std::memcpy(o, "\\ufffd", 6);
                o += 6;
                ++p;
            }
        }
        out.advance(static_cast<std::size_t>(o - start));
    }
    out.put('"');
}

}  // namespace detail

void write_string(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size() + 2);
    detail::sink to(out);
    detail::write_string(text, to);
}

}  // namespace tally::json
