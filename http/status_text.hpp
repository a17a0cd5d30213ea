#pragma once
// Reason phrases for status lines.

#include <string_view>

namespace tally::http {

// The reason phrase of `code` ("Not Found" for 404): the phrases of RFC 9110 and of the codes
// registered beside it (102, 207, 429, ...). An unknown code gives an empty text, so that its
// status line reads "HTTP/1.1 299 ". The view refers to static storage.
std::string_view status_text(int code);

}  // namespace tally::http
