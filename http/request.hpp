#pragma once
// One HTTP request as the server read it: the head in full, the body on demand and in pieces as it
// arrives. A request belongs to the thread of its connection and lives until the handler returns.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/header_map.hpp"

namespace tally::http {

struct request {
    std::string method;      // as received, letter case included
    std::string target;      // the request target as received ("/get%54asks?x=1")
    std::string path;        // the target's path, percent-decoded ("/getTasks")
    std::string raw_path;    // the target's path as received, before decoding
    std::string raw_query;   // the text after the first "?", without it; empty when there is none
    unsigned version = 11;   // 10 for HTTP/1.0, 11 for HTTP/1.1
    std::string host;        // the Host header (or the authority of an absolute target)
    header_map headers;      // every header field but Host
    std::string remote_address;  // the peer as "ip:port" ("[::1]:port" for IPv6)

    // The body as it arrives, piece by piece: each call reads the next bytes from the connection
    // (answering an "Expect: 100-continue" first, on the first call) and gives them; an empty piece
    // means that the body has ended, or that the connection failed while it was read, so that what
    // came before is all there is. A piece stays valid until the next call on the request; it holds a
    // few KiB, at most what the connection's read buffer holds. A request without a body gives an
    // empty piece at once.
    std::string_view read_body_piece() { return body_ ? body_->read_piece() : std::string_view(); }

    // Reads what is left of the body and throws it away now, in small pieces, as the server does after
    // the handler with whatever the handler left unread. Later pieces are empty. A body that was
    // never invited (no piece asked for under "Expect: 100-continue") is not read. Gives false when
    // the body did not come in whole (its chunked framing broke, or the connection failed): such a
    // request is answered by the server's own 400, or not at all, so nothing may be done for it.
    bool discard_body() { return body_ ? body_->discard() : true; }

    // Bounds the body at `max` bytes. A body that declares more (Content-Length), or whose chunks come
    // to more, is refused as soon as that shows: the server answers "413 Content Too Large" itself, as
    // it answers a head it cannot take, and closes the connection, before another byte of the body is
    // read (nor invited, under "Expect: 100-continue"); later pieces are empty, discard_body() gives
    // false, and what the handler writes then is never sent. Gives false when the body is refused
    // now, so that the handler need not read at all.
    bool limit_body(std::uint64_t max) { return body_ ? body_->limit(max) : true; }
    // The status the server answered the request with itself because of its body, which the handler's
    // reply then never follows: 413 for one too large (above), 408 for one that paused longer than
    // the server waits between its bytes (its reads then end, as for a connection that failed); 0
    // while the body is not refused.
    int body_refused_with() const { return body_ ? body_->refused_with() : 0; }
    // Whether the body was refused as too large.
    bool body_too_large() const { return body_refused_with() == 413; }

    // Where the body comes from: set by the server, or by a test.
    class body_source {
    public:
        virtual ~body_source() = default;
        virtual std::string_view read_piece() = 0;
        virtual bool discard() = 0;  // false: the body did not come in whole
        virtual bool limit(std::uint64_t) { return true; }  // false: refused as too large
        virtual int refused_with() const { return 0; }
    };
    body_source* body_ = nullptr;
};

}  // namespace tally::http
