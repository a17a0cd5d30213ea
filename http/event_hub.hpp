#pragma once
// The open event streams of a route, filed by a key (a user's id) and a tag (which of the user's
// sessions, say), and what reaches them: one push to every stream, to one key's, the end of one
// key's (or of one tag's of it). See event_stream.hpp for what a stream is and when it ends.
//
// Typical use, with the hub made once for the whole process:
//     static http::event_hub hub;                      // in the route's set-up
//     // in the handler of GET /events, once the session is known:
//     auto s = hub.open(reply, user.uid, session_digest);
//     // wherever a change is made:
//     hub.broadcast(std::make_shared<const std::string>("id: 42\ndata: {...}\n\n"));
//     // when a session ends, or a user is removed:
//     hub.close(uid, session_digest);   hub.close(uid);
//
// Thread-safe: any thread may open, push and close at once. The hub's lock is held only while its
// lists change or are copied, never while bytes are sent. A stream leaves the hub when it ends,
// whatever ended it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/event_stream.hpp"
#include "http/response_writer.hpp"

namespace tally::http {

class event_hub {
public:
    struct options {
        event_stream::options stream;  // for each stream the hub opens
        std::size_t per_key = 16;      // a key's open streams, at most: the oldest closes for a new one
    };

    event_hub();
    explicit event_hub(options o);
    // Ends every open stream.
    ~event_hub();
    event_hub(const event_hub&) = delete;
    event_hub& operator=(const event_hub&) = delete;

    // Turns `reply` into a stream filed under `key` and `tag`: its head goes out now, with the
    // status and the fields set on it. Closes the key's oldest stream when it has per_key already.
    // Gives nullptr, and files nothing, when the reply cannot become a stream: its head has gone out
    // already, its status allows no body, the request is a HEAD, or the server behind `reply` keeps no
    // streams (a test's writer); the handler then answers as it would otherwise.
    std::shared_ptr<event_stream> open(response_writer& reply, std::int64_t key, std::string tag = {});

    // Pushes `b` to every open stream; gives to how many it went (streams that end with it do not
    // count).
    std::size_t broadcast(const event_stream::bytes& b);
    // Pushes `b` to the open streams of `key`.
    std::size_t send(std::int64_t key, const event_stream::bytes& b);

    // Ends the streams of `key`; or only those with `tag`.
    void close(std::int64_t key);
    void close(std::int64_t key, std::string_view tag);

    std::size_t open_streams() const;
    std::size_t open_streams(std::int64_t key) const;

private:
    struct state;
    std::shared_ptr<state> state_;  // the streams hold it weakly, to leave it when they end
};

}  // namespace tally::http
