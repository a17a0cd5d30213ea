#pragma once
// One HTTP request as the server read it: the head in full, the body on demand. A request belongs to
// the thread of its connection and lives until the handler returns.

#include <functional>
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

    // The whole body. The server reads it from the connection on the first call (answering an
    // "Expect: 100-continue" first) and keeps it for later calls; a body that no one asked for is
    // read and thrown away after the handler returns, so the next request on the connection starts
    // where it should. A request without a body gives an empty text. When the connection fails
    // while the body is read, the part read so far is given.
    const std::string& body() const {
        if (!body_loaded_) {
            if (read_body_) body_ = read_body_();
            body_loaded_ = true;
        }
        return body_;
    }

    // Set by the server: reads the rest of the body from the connection.
    std::function<std::string()> read_body_;

private:
    mutable std::string body_;
    mutable bool body_loaded_ = false;
};

}  // namespace tally::http
