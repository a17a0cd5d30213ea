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

#include <chrono>
#include <memory>
#include <string_view>

#include "http/byte_stream.hpp"
#include "http/handler.hpp"

namespace tally::http {

// One connection, served in turns: a turn serves requests one after another on the calling thread,
// and ends with the connection, or when the connection waits for its next request longer than the
// turn may linger. Between turns the connection holds no buffer, and no thread need wait for it.
// One thread at a time may serve it.
class served_connection {
public:
    // `remote_address` ("ip:port") goes into each request. Requires: `stream` and `h` outlive it.
    served_connection(byte_stream& stream, const handler& h, std::string_view remote_address);
    ~served_connection();
    served_connection(const served_connection&) = delete;
    served_connection& operator=(const served_connection&) = delete;

    static constexpr std::chrono::milliseconds no_limit = std::chrono::milliseconds::max();

    enum class turn_end {
        ended,    // the connection is done with (after stream.close() when the server ended it)
        waiting,  // nothing came for `linger` after a request: serve again once the stream can be read
    };
    // An exception that escapes the handler is logged to the error log and ends the connection without
    // a reply. With `linger` no_limit the turn lasts as long as the connection.
    turn_end serve(std::chrono::milliseconds linger);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The whole connection in one turn on the calling thread; returns when it is done.
void serve_connection(byte_stream& stream, const handler& h, std::string_view remote_address);

}  // namespace tally::http
