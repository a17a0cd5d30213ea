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
// Time and memory (client_limits): a head must come whole within `head` of its first byte (of the
// connection's accept, for its first request), else "408 Request Timeout"; a head that would take
// the server's head budget past its bound is refused with "503 Service Unavailable"; both close the
// connection, and no handler runs. A body that pauses longer than `body_pause` is answered 408 by the
// server when no reply has begun (the handler's reads then end, and what it writes is never sent),
// and the connection closes. Between requests a connection waits at most `idle`, then closes quietly.
//
// A body is read only when the handler asks for it, piece by piece as it arrives; "Expect:
// 100-continue" is answered at the first piece. A body of a declared length up to preread_limit is
// the exception: it is gathered before the handler runs, and while it trickles in the connection
// waits without a thread, as it does for its head. What the handler leaves unread is read and thrown
// away in small pieces before the reply goes out (so the peer is not answered, nor reset, while it is
// still sending), or after it when the handler's reply had already begun; either way before the next
// request. A malformed chunked body found that way turns a reply not yet sent into 400, and ends the
// connection after one already sent. A connection whose 100-continue was never answered closes after
// its reply, as the peer may still be sending.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "http/byte_stream.hpp"
#include "http/client_limits.hpp"
#include "http/event_stream.hpp"
#include "http/handler.hpp"
#include "http/head_budget.hpp"

namespace tally::http {

// One connection, served in turns: a turn serves requests one after another on the calling thread,
// and ends with the connection, or when the connection has waited longer than the turn may linger
// (for its next request, the rest of a head, or a body it gathers first). Between turns the
// connection waits without a thread: the caller watches the stream, hands what came to
// take_available() and starts the next turn when that says so, or calls time_out() once deadline()
// has passed. Between requests it holds no buffer. One thread at a time may use it.
class served_connection {
public:
    using clock = std::chrono::steady_clock;
    // The bound of a body gathered before its handler runs (a JSON request's body is far smaller).
    static constexpr std::size_t preread_limit = 64 * 1024;

    // `remote_address` ("ip:port") goes into each request. The first request's head is due within
    // limits.head from now. `budget` (nullptr: none) bounds the bytes of heads, with those of the
    // server's other connections. Requires: `stream`, `h`, `limits` and `budget` outlive it.
    served_connection(byte_stream& stream, const handler& h, std::string_view remote_address,
                      const client_limits& limits, head_budget* budget);
    ~served_connection();
    served_connection(const served_connection&) = delete;
    served_connection& operator=(const served_connection&) = delete;

    static constexpr std::chrono::milliseconds no_limit = std::chrono::milliseconds::max();

    enum class turn_end {
        ended,      // the connection is done with (after stream.close() when the server ended it)
        waiting,    // it waits for more from the peer: watch it until deadline()
        streaming,  // its last reply became an event stream: take_stream() and give it the socket
    };
    // An exception that escapes the handler is logged to the error log and ends the connection without
    // a reply. With `linger` no_limit the turn never ends with waiting: it waits on the calling thread,
    // within the limits.
    turn_end serve(std::chrono::milliseconds linger);

    // When the wait between turns ends: the head's or the pause's limit, or the idle one.
    clock::time_point deadline() const;
    // Whether it waits for the first byte of its next request (rather than the rest of a head, or a
    // body).
    bool waits_for_request() const;

    enum class intake {
        wait,     // nothing that needs a turn: watch it again, until deadline()
        turn,     // serve it: a head may be complete, a body has come, or the peer stopped half-way
        ended,    // the peer closed, or the stream failed, with nothing owed to it: drop it
        refused,  // a head past the budget: refuse() sent the server's 503; close it
    };
    // Takes what the stream holds now, without waiting. For the caller that watches the connection
    // between turns, once the stream can be read.
    intake take_available();

    // After a turn that ended streaming: the stream that the connection's socket now belongs to.
    std::shared_ptr<event_stream> take_stream();

    // The deadline passed while the connection waited: sends the server's 408 as far as the stream
    // takes it without waiting, when a head or a body was due (true); false when it waited for a next
    // request, which is owed nothing. The caller then closes it.
    bool time_out();

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The whole connection in one turn on the calling thread, with the default limits and no budget;
// returns when it is done.
void serve_connection(byte_stream& stream, const handler& h, std::string_view remote_address);

// The whole connection in turns as the server serves it, the waiter's part (take_available) done on
// the calling thread too, with turns that never linger: for tests and the fuzz target, over a stream
// that pauses (memory_stream), to show that the peer sees what serve_connection gives it. Returns when
// the connection is done.
void serve_in_turns(byte_stream& stream, const handler& h, std::string_view remote_address,
                    const client_limits& limits, head_budget* budget);

}  // namespace tally::http
