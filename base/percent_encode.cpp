/*
 * Works on bytes, not characters: where `stays` refuses both bytes of "é" (C3 A9), the result is
 * %C3%A9.
 */
#include "base/percent_encode.hpp"

#include "base/hex.hpp"

namespace tally::base {

std::string percent_encode(std::string_view text, bool (*stays)(unsigned char)) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (stays(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            append_hex(out, c, 2, true);
        }
    }
    return out;
}

}  // namespace tally::base
