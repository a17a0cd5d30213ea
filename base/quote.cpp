/*
 * Decodes the text character by character and applies the first rule that fits: ill-formed byte,
 * delimiter or backslash, printable, named control, numeric escape. Both public functions share
 * this loop and differ only in the delimiter they pass and the quotes they add.
 */
#include "base/quote.hpp"

#include "base/hex.hpp"
#include "base/printable.hpp"
#include "base/utf8.hpp"

namespace tally::base {

namespace {

// The one escaping rule of quoted() and escaped(); `delimiter` is the quote that would end the text,
// or none (-1) for a text that stands outside quotes.
void append_escaped(std::string& out, std::string_view text, int delimiter) {
    while (!text.empty()) {
        const utf8_char c = decode_utf8(text);
        const std::string_view bytes = text.substr(0, c.length);
        text.remove_prefix(c.length);
        // Tested first: an ill-formed byte decodes as U+FFFD, which is printable and would let the
        // raw byte through.
        if (!c.valid) {
            out += "\\x";
            append_hex(out, static_cast<unsigned char>(bytes[0]), 2);
            continue;
        }
        // Comes before the printable test, which would copy these two without their backslash.
        if (static_cast<int>(c.code) == delimiter || c.code == '\\') {
            out += '\\';
            out += static_cast<char>(c.code);
            continue;
        }
        if (is_printable(c.code)) {
            out += bytes;
            continue;
        }
        switch (c.code) {
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\v': out += "\\v"; continue;
            default: break;
        }
        if (c.code < 0x20 || c.code == 0x7f) {
            out += "\\x";
            append_hex(out, c.code, 2);
        } else if (c.code < 0x10000) {
            out += "\\u";
            append_hex(out, c.code, 4);
        } else {
            out += "\\U";
            append_hex(out, c.code, 8);
        }
    }
}

}  // namespace

std::string quoted(std::string_view text, char delimiter) {
    std::string out;
    out.reserve(text.size() + 2);
    out += delimiter;
    // The cast keeps a negative char from turning into -1, which means no delimiter.
    append_escaped(out, text, static_cast<unsigned char>(delimiter));
    out += delimiter;
    return out;
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, -1);
    return out;
}

}  // namespace tally::base
