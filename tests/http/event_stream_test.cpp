// Event streams over real sockets: what a stream's peer receives, which streams a push or a close
// reaches, and when the server lets a stream go (its peer closed, read too slowly, or stopped reading).
// Every wait is for something the server must do sooner or later, so no outcome depends on speed.

#include "http/event_hub.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics.hpp"
#include "http/byte_stream.hpp"
#include "http/connection.hpp"
#include "http/server.hpp"
#include "wire.hpp"

namespace tally::http {
namespace {

using namespace std::chrono_literals;
using testing::client;
using testing::mask_date;

const std::string stream_head =
    "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/event-stream\r\n"
    "Date: *\r\n\r\n";

event_stream::bytes text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// The value of `name` in a query such as "key=3&tag=a", or "".
std::string query_value(const std::string& query, std::string_view name) {
    const std::string key = std::string(name) + "=";
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        if (query.compare(at, key.size(), key) == 0) return query.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

// A server whose GET /events?key=K&tag=T opens a stream of `hub` (and pushes "retry: 1000\n\n" to it
// from the handler); GET /written writes a body first and then tries to.
class stream_server {
public:
    explicit stream_server(event_hub::options o = {}) : hub(o), srv_([this](request& req, response_writer& w) { serve(req, w); }) {
        auto r = srv_.listen("127.0.0.1", "0");
        if (!r) throw std::runtime_error(r.error().text);
        serving_ = std::thread([this] { srv_.serve(); });
    }
    ~stream_server() {
        srv_.shutdown();
        serving_.join();
    }
    unsigned short port() const { return srv_.local_port(); }

    // Waits until the hub holds `n` open streams (true), for at most 10 s.
    bool wait_open(std::size_t n) {
        for (int i = 0; i < 1000 && hub.open_streams() != n; ++i) std::this_thread::sleep_for(10ms);
        return hub.open_streams() == n;
    }

    event_hub hub;
    std::atomic<int> refused{0};  // handlers whose reply could not become a stream

private:
    void serve(request& req, response_writer& w) {
        if (req.path == "/written") w.write("first");
        w.header().set("Content-Type", "text/event-stream");
        w.header().set("Cache-Control", "no-cache");
        std::int64_t key = 0;
        const std::string k = query_value(req.raw_query, "key");
        std::from_chars(k.data(), k.data() + k.size(), key);
        std::shared_ptr<event_stream> s = hub.open(w, key, query_value(req.raw_query, "tag"));
        if (!s) {
            ++refused;
            w.write("no stream");
            return;
        }
        s->push(text("retry: 1000\n\n"));
        std::lock_guard lock(made_mutex);
        made.push_back(s);
    }

public:
    // every stream the handler made, in order
    std::shared_ptr<event_stream> stream(std::size_t i) {
        std::lock_guard lock(made_mutex);
        return i < made.size() ? made[i] : nullptr;
    }

private:
    std::mutex made_mutex;
    std::vector<std::shared_ptr<event_stream>> made;

    server srv_;
    std::thread serving_;
};

constexpr std::size_t first_push_size = 13;  // "retry: 1000\n\n"

// A peer of one stream: connects, asks for it, and reads its head and the handler's first push.
class stream_peer {
public:
    stream_peer(unsigned short port, std::string_view query, int receive_buffer = 0) {
        if (receive_buffer > 0) {
            // a small receive buffer before connecting, so that the window stays small
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        } else {
            own_ = std::make_unique<client>(port);
        }
        send("GET /events?" + std::string(query) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    ~stream_peer() {
        if (!own_ && fd_ >= 0) ::close(fd_);
    }

    void send(std::string_view bytes) {
        if (own_) own_->send(bytes);
        else (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The head and the handler's push.
    std::string start() {
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos) {
            const std::string more = some(1);
            if (more.empty()) return got;
            got += more;
        }
        return mask_date(got + some(first_push_size));
    }
    // Exactly `n` bytes, or what came before the end (or 10 s of silence).
    std::string some(std::size_t n) {
        if (own_) return own_->some(n);
        std::string got;
        while (got.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            char buf[65536];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }
    // Everything until the server ends the stream.
    std::string rest() {
        if (own_) return own_->rest();
        return some(std::string::npos / 2);
    }
    void reset() { own_->reset(); }

private:
    std::unique_ptr<client> own_;
    int fd_ = -1;
};

const std::string first_push = "retry: 1000\n\n";

TEST(EventStreams, AStreamCarriesWhatIsPushedAfterItsHead) {
    stream_server srv;
    stream_peer peer(srv.port(), "key=1");
    EXPECT_EQ(peer.start(), stream_head + first_push);
    ASSERT_TRUE(srv.wait_open(1));
    EXPECT_EQ(srv.hub.broadcast(text("id: 1\ndata: {\"a\": 1}\n\n")), 1u);
    EXPECT_EQ(srv.hub.send(1, text("data: only yours\n\n")), 1u);
    EXPECT_EQ(srv.hub.send(2, text("data: not yours\n\n")), 0u);
    const std::string both = "id: 1\ndata: {\"a\": 1}\n\ndata: only yours\n\n";
    EXPECT_EQ(peer.some(both.size()), both);
}

// A request that cannot become a stream is answered as the handler answers otherwise.
TEST(EventStreams, AReplyThatCannotStreamIsAnsweredAsUsual) {
    stream_server srv;
    client head(srv.port());
    head.send("HEAD /events HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(head.reply(true)),
              "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: 9\r\nContent-Type: text/event-stream\r\n"
              "Date: *\r\n\r\n");
    client written(srv.port());
    written.send("GET /written HTTP/1.1\r\nHost: x\r\n\r\n");
    // its head went with its first byte, before its fields were set
    EXPECT_EQ(mask_date(written.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\n"
              "firstno stream");
    EXPECT_EQ(srv.refused, 2);
    EXPECT_EQ(srv.hub.open_streams(), 0u);
}

// Open streams wait without a thread, as idle connections do.
TEST(EventStreams, OpenStreamsHoldNoThread) {
    stream_server srv;
    auto threads = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
        return -1;
    };
    std::vector<std::unique_ptr<stream_peer>> peers;
    peers.push_back(std::make_unique<stream_peer>(srv.port(), "key=1"));
    EXPECT_EQ(peers.back()->start(), stream_head + first_push);
    const int before = threads();
    for (int i = 0; i < 40; ++i) {
        peers.push_back(std::make_unique<stream_peer>(srv.port(), "key=" + std::to_string(i)));
        EXPECT_EQ(peers.back()->start(), stream_head + first_push);
    }
    ASSERT_TRUE(srv.wait_open(41));
    EXPECT_LE(threads(), before + 1);
    EXPECT_EQ(srv.hub.broadcast(text("data: all\n\n")), 41u);
    for (auto& p : peers) EXPECT_EQ(p->some(11), "data: all\n\n");
}

// close() ends the streams of a key, or those of one tag of it; what ends leaves the hub, and its
// peer sees the end of the body.
TEST(EventStreams, CloseEndsAKeysStreamsOrOneTagOfThem) {
    stream_server srv;
    stream_peer a(srv.port(), "key=1&tag=a"), b(srv.port(), "key=1&tag=b"), other(srv.port(), "key=2&tag=a");
    for (stream_peer* p : {&a, &b, &other}) EXPECT_EQ(p->start(), stream_head + first_push);
    ASSERT_TRUE(srv.wait_open(3));
    srv.hub.close(1, "a");
    EXPECT_EQ(a.rest(), "");
    EXPECT_TRUE(srv.wait_open(2));
    EXPECT_EQ(srv.hub.open_streams(1), 1u);
    srv.hub.close(1);
    EXPECT_EQ(b.rest(), "");
    EXPECT_TRUE(srv.wait_open(1));
    EXPECT_EQ(srv.hub.broadcast(text("data: left\n\n")), 1u);
    EXPECT_EQ(other.some(12), "data: left\n\n");
}

TEST(EventStreams, AKeyPastItsLimitClosesItsOldestStream) {
    event_hub::options o;
    o.per_key = 2;
    stream_server srv(o);
    stream_peer first(srv.port(), "key=7");
    EXPECT_EQ(first.start(), stream_head + first_push);
    stream_peer second(srv.port(), "key=7");
    EXPECT_EQ(second.start(), stream_head + first_push);
    stream_peer third(srv.port(), "key=7");
    EXPECT_EQ(third.start(), stream_head + first_push);
    EXPECT_EQ(first.rest(), "");
    ASSERT_TRUE(srv.wait_open(2));
    EXPECT_EQ(srv.hub.send(7, text("data: 2\n\n")), 2u);
    EXPECT_EQ(second.some(9), "data: 2\n\n");
    EXPECT_EQ(third.some(9), "data: 2\n\n");
}

// ... and /metrics counts it as a stream while it is one, no longer as a connection.
TEST(EventStreams, ThePeersCloseEndsItsStream) {
    const auto gauge_reaches = [](const base::metrics::gauge& g, std::int64_t want) {
        for (int i = 0; i < 500 && g.value() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return g.value() == want;
    };
    const std::int64_t streams = base::metrics::event_streams_open.value();
    const std::int64_t connections = base::metrics::connections_open.value();
    stream_server srv;
    stream_peer peer(srv.port(), "key=1");
    EXPECT_EQ(peer.start(), stream_head + first_push);
    ASSERT_TRUE(srv.wait_open(1));
    EXPECT_TRUE(gauge_reaches(base::metrics::event_streams_open, streams + 1));
    EXPECT_TRUE(gauge_reaches(base::metrics::connections_open, connections));
    peer.reset();
    EXPECT_TRUE(srv.wait_open(0));
    EXPECT_TRUE(gauge_reaches(base::metrics::event_streams_open, streams));
}

// A reader that does not keep up is dropped once what it has not taken passes the bound; a reader
// that keeps up is not held back by it.
TEST(EventStreams, AReaderThatFallsBehindIsDropped) {
    event_hub::options o;
    o.stream.queued_bytes = 8 * 1024;
    stream_server srv(o);
    stream_peer slow(srv.port(), "key=1", 4096);
    EXPECT_EQ(slow.start(), stream_head + first_push);
    stream_peer quick(srv.port(), "key=2");
    EXPECT_EQ(quick.start(), stream_head + first_push);
    ASSERT_TRUE(srv.wait_open(2));

    // until the slow one's queue passes its bound: far more than the system's buffers hold
    const auto event = text("data: " + std::string(1000, 'e') + "\n\n");
    int pushes = 0;
    while (pushes < 100000 && srv.hub.send(1, event) == 1) {
        if (++pushes % 50 != 0) continue;
        EXPECT_EQ(srv.hub.send(2, event), 1u);
        EXPECT_EQ(quick.some(event->size()), *event);
    }
    EXPECT_LT(pushes, 100000);
    EXPECT_TRUE(srv.wait_open(1));
    EXPECT_EQ(srv.hub.open_streams(2), 1u);
}

// A reader that takes nothing of what waits for it for the stall limit is dropped, well below the
// bound of what may wait.
TEST(EventStreams, AReaderThatStopsIsDroppedAfterTheStallLimit) {
    event_hub::options o;
    o.stream.stall = 300ms;
    stream_server srv(o);
    stream_peer stalled(srv.port(), "key=3", 4096);
    EXPECT_EQ(stalled.start(), stream_head + first_push);
    ASSERT_TRUE(srv.wait_open(1));
    std::shared_ptr<event_stream> s = srv.stream(0);
    ASSERT_TRUE(s);
    const auto event = text("data: " + std::string(1000, 's') + "\n\n");
    for (int i = 0; i < 100000 && s->queued() == 0; ++i) ASSERT_TRUE(s->push(event));
    EXPECT_GT(s->queued(), 0u);
    EXPECT_LT(s->queued(), o.stream.queued_bytes);
    for (int i = 0; i < 1000 && !s->ended(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(s->ended());
    EXPECT_TRUE(srv.wait_open(0));
}

TEST(EventStreams, ACommentGoesOutWhenNothingElseDoes) {
    event_hub::options o;
    o.stream.comment_every = 200ms;
    stream_server srv(o);
    stream_peer peer(srv.port(), "key=1");
    EXPECT_EQ(peer.start(), stream_head + first_push);
    EXPECT_EQ(peer.some(6), ":\n\n:\n\n");
}

// Over a stream that is no socket (a test's, the fuzz target's) a stream ends at once, its head sent.
TEST(EventStreams, WithoutASocketAStreamEndsAtOnce) {
    event_hub hub;
    std::shared_ptr<event_stream> made;
    memory_stream s("GET /events HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    serve_connection(s, [&](request&, response_writer& w) {
        w.header().set("Content-Type", "text/event-stream");
        w.header().set("Cache-Control", "no-cache");
        made = hub.open(w, 1);
    }, "192.0.2.1:1");
    EXPECT_EQ(mask_date(s.output()), stream_head);  // the next request is never read
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->ended());
    EXPECT_FALSE(made->push(text("data: late\n\n")));
    EXPECT_EQ(hub.open_streams(), 0u);
}

}  // namespace
}  // namespace tally::http
