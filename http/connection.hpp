#pragma once
// One connection's life: requests read one after another, each handed to the handler with a reply
// writer, until the peer closes, a reply closes the connection or the stream fails.
//
// Request heads (request line and fields) may hold up to 1 MiB plus 4 KiB of slack. The server
// answers for itself, closes, and calls no handler when a request cannot be taken: 431 for a larger
// head, 501 for a transfer coding other than "chunked", 400 for anything else malformed (the request
// line, a field, a bad escape in the path, a missing or repeated Host in HTTP/1.1, Content-Length
// beside Transfer-Encoding, conflicting Content-Lengths, a version other than 1.0 and 1.1). Where
// the framing of a request is in any doubt it is refused, never guessed.
//
// A body is read only when the handler asks for it, piece by piece as it arrives; "Expect:
// 100-continue" is answered at the first piece. What the handler leaves unread is read and thrown away
// in small pieces before the reply goes out (so the peer is not answered, nor reset, while it is still
// sending), or after it when the handler's reply had already begun; either way before the next
// request. A malformed chunked body found that way turns a reply not yet sent into 400, and ends the
// connection after one already sent. A connection whose 100-continue was never answered closes after
// its reply, as the peer may still be sending.

#include <string_view>

#include "http/byte_stream.hpp"
#include "http/handler.hpp"

namespace tally::http {

// Serves the connection on the calling thread; returns when it is done, after stream.close() when
// the server ended it. `remote_address` ("ip:port") goes into each request. An exception that
// escapes the handler is logged to the error log and ends the connection without a reply.
void serve_connection(byte_stream& stream, const handler& h, std::string_view remote_address);

}  // namespace tally::http
