// The limits that slow clients meet, over real sockets with limits short enough for a test: heads,
// bodies, replies the peer does not read, idle connections, and the bytes of heads in flight. Each
// case waits for the server to act on a client that is too slow, so its outcome is the same however
// fast the machine is; cases that must be served in time use a server with the default limits.

#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "wire.hpp"

namespace tally::http {
namespace {

using namespace std::chrono_literals;
using testing::client;
using testing::mask_date;

std::atomic<int> calls{0};
std::mutex failure_mutex;
std::string big_failure;  // the failed write of /big, once it failed

void routes(request& req, response_writer& w) {
    ++calls;
    if (req.path == "/echo") {
        w.write(testing::whole_body(req));
    } else if (req.path == "/big") {
        // far more than the system's buffers take from a peer that does not read
        const std::string mib(1 << 20, 'b');
        for (int i = 0; i < 256; ++i) {
            if (auto written = w.write(mib); !written) {
                std::lock_guard lock(failure_mutex);
                big_failure = written.error().text;
                return;
            }
        }
    } else {
        w.write("ok");
    }
}

std::string refusal(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nDate: *\r\n\r\n" +
           std::to_string(status) + " " + std::string(reason);
}
const std::string timed_out = refusal(408, "Request Timeout");

// The threads of this process now.
int threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// A server of its own, with `limits`, for the tests of one suite.
class limited_server {
public:
    explicit limited_server(const client_limits& limits) : srv_(routes, limits) {
        auto r = srv_.listen("127.0.0.1", "0");
        if (!r) throw std::runtime_error(r.error().text);
        serving_ = std::thread([this] { srv_.serve(); });
    }
    ~limited_server() {
        srv_.shutdown();
        serving_.join();
    }
    unsigned short port() const { return srv_.local_port(); }
    server& get() { return srv_; }

private:
    server srv_;
    std::thread serving_;
};

client_limits short_times() {
    client_limits l;
    l.head = 300ms;
    l.body_pause = 300ms;
    l.send_stall = 300ms;
    l.idle = 300ms;
    return l;
}

class Limits : public ::testing::Test {
protected:
    static void SetUpTestSuite() { srv_ = new limited_server(short_times()); }
    static void TearDownTestSuite() { delete srv_; }
    static unsigned short port() { return srv_->port(); }
    static inline limited_server* srv_ = nullptr;
};

// The deadline of a head counts from its first byte (a new connection's from its accept), whatever
// comes after it: bytes that keep trickling in do not keep it alive.
TEST_F(Limits, AHeadNotWholeWithinItsLimitGets408) {
    const struct {
        const char* what;
        std::string first;
        bool trickle;
    } cases[] = {
        {"nothing sent", "", false},
        {"half a request line", "GET /he", false},
        {"a head without its end", "GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"a head that trickles", "GET / HTTP/1.1\r\nX-Slow: ", true},
    };
    for (const auto& c : cases) {
        const int before = calls;
        client conn(port());
        conn.send(c.first);
        if (c.trickle) {
            // a byte every 50 ms until the server answers (or 10 s)
            for (int i = 0; i < 200 && conn.quiet_for(50); ++i) conn.send("s");
        }
        EXPECT_EQ(mask_date(conn.reply()), timed_out) << c.what;
        EXPECT_TRUE(conn.closed()) << c.what;
        EXPECT_EQ(calls, before) << c.what;
    }
}

// A body that pauses longer than the limit between its bytes: gathered before the handler (a small
// declared length), or read by the handler (chunks, or a length past what is gathered first). The
// server answers 408 itself; what the handler wrote never goes out.
TEST_F(Limits, ABodyThatPausesTooLongGets408) {
    const struct {
        const char* what;
        std::string request;
        bool reaches_handler;
    } cases[] = {
        {"declared length, gathered first", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", false},
        {"chunks", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true},
        {"a long declared length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nabc", true},
    };
    for (const auto& c : cases) {
        const int before = calls;
        client conn(port());
        conn.send(c.request);
        EXPECT_EQ(mask_date(conn.reply()), timed_out) << c.what;
        EXPECT_TRUE(conn.closed()) << c.what;
        EXPECT_EQ(calls, before + (c.reaches_handler ? 1 : 0)) << c.what;
    }
}

TEST_F(Limits, AKeptAliveConnectionThatStaysIdleClosesWithoutAWord) {
    client conn(port());
    conn.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(conn.reply().find("\r\n\r\nok"), std::string::npos);
    EXPECT_EQ(conn.rest(), "");  // closed, and nothing was said
}

TEST_F(Limits, AReplyThePeerDoesNotReadFailsAfterTheSendLimit) {
    {
        std::lock_guard lock(failure_mutex);
        big_failure.clear();
    }
    client conn(port());
    conn.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string failure;
    for (int i = 0; i < 200 && failure.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(failure_mutex);
        failure = big_failure;
    }
    EXPECT_TRUE(std::regex_match(failure, std::regex("write tcp 127\\.0\\.0\\.1:" + std::to_string(port()) +
                                                      "->127\\.0\\.0\\.1:\\d+: write: i/o timeout")))
        << failure;
}

// Connections that wait for the rest of their heads hold no thread: not one each, as they did.
TEST_F(Limits, HeadsThatTrickleHoldNoThread) {
    // a server whose heads may take long, so that none of them times out while the threads are counted
    limited_server patient({});
    const int before = threads();
    std::vector<std::unique_ptr<client>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<client>(patient.port()));
        slow.back()->send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: s");
    }
    // each is taken in by now: a request on a connection of its own is answered after them
    client last(patient.port());
    last.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(last.reply().find("\r\n\r\nok"), std::string::npos);
    EXPECT_LE(threads(), before + 1);  // the one that served `last`, if none was idle
    for (auto& c : slow) c->send("\r\n\r\n");
    for (auto& c : slow) EXPECT_NE(c->reply().find("\r\n\r\nok"), std::string::npos);
}

// The heads in flight of all connections share one bound. A head that would take the total past it
// is refused with 503, and what the heads held comes back once they are done.
TEST(HeadBudget, HeadsPastTheBoundAre503AndTheBytesComeBack) {
    client_limits l;
    l.head_bytes = 200 * 1024;
    limited_server srv(l);
    const std::string pad(100000, 'p');
    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";

    auto holder = std::make_unique<client>(srv.port());
    holder->send(start + pad);  // holds about 128 KiB while it waits for its end
    for (int i = 0; i < 200 && srv.get().head_bytes_in_use() < pad.size(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(srv.get().head_bytes_in_use(), pad.size());

    client refused(srv.port());
    refused.send(start + pad + "\r\n\r\n");
    EXPECT_EQ(mask_date(refused.reply()), refusal(503, "Service Unavailable"));

    holder->send("\r\n\r\n");
    EXPECT_NE(holder->reply().find("\r\n\r\nok"), std::string::npos);
    holder.reset();
    for (int i = 0; i < 200 && srv.get().head_bytes_in_use() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(srv.get().head_bytes_in_use(), 0u);

    // with the budget back, the same head is served
    client next(srv.port());
    next.send(start + pad + "\r\n\r\n");
    EXPECT_NE(next.reply().find("\r\n\r\nok"), std::string::npos);
}

}  // namespace
}  // namespace tally::http
