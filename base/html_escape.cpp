/*
 * Escapes in a single pass over the input, so the ampersand of an entity it has just written is
 * never escaped again.
 */
#include "base/html_escape.hpp"

#include "base/utf8.hpp"

namespace tally::base {

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\0': out += replacement_utf8; break;
        // Bytes of multi-byte UTF-8 land here, as none equals an ASCII character.
        default: out += c;
        }
    }
    return out;
}

}  // namespace tally::base
