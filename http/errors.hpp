#pragma once
// The errors the server gives back to handlers. Their message() is the whole story, as a peer-facing
// log line wants it: "write tcp 127.0.0.1:8080->127.0.0.1:54321: write: broken pipe".

#include <string>
#include <system_error>

namespace tally::http {

// An error whose message() is `text`; it compares equal to the errno condition `errno_value`
// (std::errc::broken_pipe for EPIPE). The text is kept in a bounded process-wide table: a code stays
// readable for the next thousand such errors of the process, and reads as a generic text after that.
// Thread-safe.
std::error_code make_net_error(std::string text, int errno_value);

enum class reply_errc {
    content_length_exceeded = 1,  // more body bytes than the reply's own Content-Length announced
};
std::error_code make_error_code(reply_errc e);

}  // namespace tally::http

template <>
struct std::is_error_code_enum<tally::http::reply_errc> : std::true_type {};
