#pragma once
// How long the server waits for a client, and how much of its memory the heads of requests may hold:
// a client that sends slowly, or reads slowly, or not at all, gets a bounded share of the process and
// is then let go. The defaults are those of common servers in front of the web (nginx's).

#include <chrono>
#include <cstddef>

namespace tally::http {

struct client_limits {
    // A request head must come whole within this, counted from its first byte (for a new connection,
    // from its accept); then the server answers "408 Request Timeout" itself and closes.
    std::chrono::milliseconds head{std::chrono::seconds(60)};
    // The longest pause between two pieces of a request body; then 408 (when no reply has begun) and
    // the connection closes.
    std::chrono::milliseconds body_pause{std::chrono::seconds(60)};
    // The longest time a reply's bytes may wait for the peer to take any of them; then the reply is
    // dropped and the connection closed.
    std::chrono::milliseconds send_stall{std::chrono::seconds(60)};
    // A kept-alive connection that sends no next request within this is closed, without a word.
    std::chrono::milliseconds idle{std::chrono::seconds(75)};
    // The bytes that the heads of requests in flight may hold together, in the whole server. A head
    // that would take more is refused with "503 Service Unavailable": so 2,000 clients that each
    // send half a 1 MiB head cost this much, not 2,000 MiB.
    std::size_t head_bytes = 64 * 1024 * 1024;
};

}  // namespace tally::http
