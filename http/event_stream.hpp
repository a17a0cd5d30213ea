#pragma once
// Server-sent event streams (text/event-stream, the HTML standard's EventSource): replies that stay
// open after their handler has returned, wait without a thread (the idle waiter follows them), and
// carry the bytes that any thread pushes. A route such as GET /events is built on this and
// event_hub.hpp; what its events say, who may open one and when they end are the route's business.
//
// How a handler makes one:
//     reply.header().set("Content-Type", "text/event-stream");
//     reply.header().set("Cache-Control", "no-cache");
//     std::shared_ptr<event_stream> s = hub.open(reply, uid, session_tag);  // the head goes out now
//     if (!s) return;            // this reply cannot become a stream (see open())
//     s->push(replayed_events);  // queued, sent once the handler has returned
//     return;                    // the request is logged as any other; the stream lives on
//
// On the wire: the reply's head as the handler set it (its status, 200 if none, and its fields),
// with "Connection: close" and no Content-Length or Transfer-Encoding: the body is every byte pushed,
// in order, as it was pushed, and ends when the connection does. Whole events ("id: 7\ndata:
// {...}\n\n") are the pusher's to make; a push is never split from or merged with another on its
// own account, but TCP may deliver it in pieces, as always.
//
// A stream ends, and its connection closes (the browser's EventSource then reconnects, with
// Last-Event-ID), when:
// - close() is called (by the hub's close() for a key, or for the oldest of a key past its limit);
// - a push would take the bytes the peer has not taken past options::queued_bytes (a slow reader is
//   dropped, not buffered for), or the peer has taken nothing of what waits for options::stall;
// - the peer closes, or the connection fails. What the peer sends is read and dropped.
// Nothing is sent after the end; what was queued is dropped.
//
// While nothing is pushed, options::comment goes out every options::comment_every (a comment line,
// which EventSource ignores), so that proxies and browsers do not take the stream for dead.
//
// Thread-safe: any thread may push to or close any stream, at once. A push to a stream that is
// writable goes out on the pushing thread (a send without waiting); what the socket does not take
// then waits in the stream's queue and goes out from the waiter's thread as the peer reads. A
// stream costs its socket and a few hundred bytes; the bytes of a push are shared by every stream it
// is pushed to (one std::shared_ptr<const std::string>), never copied per stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "http/idle_waiter.hpp"

namespace tally::http {

class event_stream final : public std::enable_shared_from_this<event_stream>, private idle_waiter::waiting {
public:
    struct options {
        std::size_t queued_bytes = 64 * 1024;                    // not yet taken by the peer, at most
        std::chrono::milliseconds stall{std::chrono::seconds(60)};  // with bytes waiting, nothing taken
        std::chrono::milliseconds comment_every{std::chrono::seconds(25)};
        std::string comment = ":\n\n";
    };
    using bytes = std::shared_ptr<const std::string>;

    // A stream that is not on a connection yet (go_live() puts it on one). For the server's reply.
    static std::shared_ptr<event_stream> make(options o);
    ~event_stream();
    event_stream(const event_stream&) = delete;
    event_stream& operator=(const event_stream&) = delete;

    // Queues `b` behind what was pushed before, and sends what the peer takes now. Gives false when
    // the stream has ended, or ends with this push (past queued_bytes). An empty push does nothing.
    bool push(bytes b);
    // The same for a text of the caller's, copied once.
    bool push(std::string_view text);

    // Ends the stream: its connection closes; what is queued is dropped. Later calls do nothing.
    void close();

    bool ended() const;
    // Bytes pushed and not yet taken by the peer.
    std::size_t queued() const;

    // The key and tag the hub filed it under.
    std::int64_t key() const { return key_; }
    const std::string& tag() const { return tag_; }

    // For the server, once the handler that made the stream has returned: puts it on `socket`
    // (whose reply head has gone out) and sends what was pushed meanwhile; or, when it has ended
    // already or `socket` is none, closes `socket` and ends it.
    void go_live(base::unique_fd socket);

private:
    friend class event_hub;
    explicit event_stream(options o);

    void ready() override;    // on the waiter's thread
    void expired() override;  // on the waiter's thread

    // Sends what is queued, as far as the socket takes it without waiting; asks the waiter to say
    // when it can take more. Requires: mutex_ held, live_.
    void flush_locked();
    // Marks the stream ended; a live one's socket is shut down, so that the waiter finishes it.
    // Requires: mutex_ held.
    void end_locked();
    // The stream's last act, on the waiter's thread (or on go_live's, when it never went live):
    // unfollowed, closed, the hub told. May destroy the stream.
    void finish();
    // The next time the waiter should look at it: the comment's, or the stall's while bytes wait.
    idle_waiter::clock::time_point next_deadline_locked() const;

    struct segment {
        bytes data;
        std::size_t offset = 0;
    };

    const options options_;
    const bytes comment_;
    std::int64_t key_ = 0;  // set by the hub before the stream is known to anyone else
    std::string tag_;

    mutable std::mutex mutex_;  // guards everything below
    std::deque<segment> queue_;  // what is not wholly sent, the first segment perhaps in part
    std::size_t queued_ = 0;     // its bytes not yet sent
    bool live_ = false;          // on its socket, followed by the waiter
    bool ended_ = false;
    bool want_write_ = false;    // the waiter tells it when the socket can take more
    base::unique_fd socket_;
    idle_waiter::clock::time_point last_write_{};   // of the last bytes sent
    idle_waiter::clock::time_point waiting_since_{};  // of the last progress while bytes wait
    std::shared_ptr<event_stream> self_;  // while live: the waiter holds it by this
    std::function<void(event_stream&)> on_end_;  // set by the hub; called once, outside the lock
};

}  // namespace tally::http
