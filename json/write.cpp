#include "json/write.hpp"

#include <array>

#include "json/utf8.hpp"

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

void write_string(std::string_view text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;
    out.push_back('"');
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (ascii_escapes[c].empty()) {
                ++p;
                continue;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            out.append(ascii_escapes[c]);
            run = ++p;
            continue;
        }
        const std::size_t n = detail::utf8_sequence_length(p, end);
        if (n == 3 && c == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) {
            // U+2028 and U+2029 end a line in script source
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            out.append(p[2] == 0xa8 ? "\\u2028" : "\\u2029");
            run = p += 3;
            continue;
        }
        if (n != 0) {
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        out.append("\\ufffd");
        run = ++p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out.push_back('"');
}

}  // namespace tally::json
