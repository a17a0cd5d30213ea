#pragma once
// Percent-encoding for URL parts (RFC 3986 §2.1): each byte that may not stand as it is becomes "%"
// and two upper-case hex digits.

#include <string>
#include <string_view>

namespace tally::base {

// `text` with every byte for which `stays` answers false percent-encoded.
std::string percent_encode(std::string_view text, bool (*stays)(unsigned char));

}  // namespace tally::base
