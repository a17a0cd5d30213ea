#pragma once
// Why a reply's bytes could not be sent, as the server gives it back to handlers. The text is the
// whole story, as a peer-facing log line wants it: "write tcp 127.0.0.1:8080->127.0.0.1:54321: write:
// broken pipe", or "http: wrote more than the declared Content-Length". Each failure owns its text,
// so it stays readable for as long as anyone holds it.

#include <string>

#include "base/expected.hpp"

namespace tally::http {

struct write_error {
    std::string text;
};

using write_result = base::expected<void, write_error>;

}  // namespace tally::http
