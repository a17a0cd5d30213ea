#pragma once
// Reason phrases for status lines, and which statuses carry a body.

#include <string_view>

namespace tally::http {

// The reason phrase of `code` ("Not Found" for 404): the phrases of RFC 9110 and of the codes
// registered beside it (102, 207, 429, ...). An unknown code gives an empty text, so that its
// status line reads "HTTP/1.1 299 ". The view refers to static storage.
std::string_view status_text(int code);

// Interim replies (1xx), 204 and 304 never carry a body (RFC 9110 §15).
constexpr bool status_allows_body(int code) { return !(code >= 100 && code <= 199) && code != 204 && code != 304; }

}  // namespace tally::http
