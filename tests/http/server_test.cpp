// The server over real sockets: raw requests in, exact reply bytes out (the Date value masked).

#include "http/server.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "http/http_date.hpp"
#include "http/request_target.hpp"
#include "tests/support/temp_dir.hpp"
#include "wire.hpp"

namespace tally::http {
namespace {

using testing::client;
using testing::mask_date;

// Server threads raise this and the tests read it, hence the atomic. An unchanged count shows that
// a request was refused before it reached the handler.
std::atomic<int> handler_calls{0};
std::mutex last_error_mutex;
std::string last_write_error;  // the text of the last failed write of /declared

// One handler with a route per behaviour under test.
void routes(request& req, response_writer& w) {
    // Counted before any route is chosen, so a request that ends in 404 or in an exception counts
    // as well.
    ++handler_calls;
    const std::string& p = req.path;
    // Reads the digits after a route's prefix, as 2049 from "/n/2049". std::stoul throws when no
    // digits follow, which would end the connection and not give a 404.
    auto number_after = [&](std::string_view prefix) { return std::stoul(p.substr(prefix.size())); };
    if (p == "/hello") {
        w.write("hello");
    } else if (p.starts_with("/n/")) {
        w.write(std::string(number_after("/n/"), 'a'));
    } else if (p.starts_with("/status/")) {
        // The headers come before write_header, which fixes them. The length and the body are
        // given for every status, so a reply to 204 or 304 shows whether the server drops them.
        w.header().set("Content-Type", "text/plain");
        w.header().set("Content-Length", "4");
        w.write_header(static_cast<int>(number_after("/status/")));
        w.write("body");
    } else if (p.starts_with("/bare/")) {
        // A status and no write at all, so the framing of the empty reply is left to the server.
        w.write_header(static_cast<int>(number_after("/bare/")));
    } else if (p == "/echo") {
        w.write(testing::whole_body(req));
    } else if (p == "/ignore") {
        // The request body is left unread, so the server has to get past it before the connection
        // can serve another request.
        w.write("ok");
    } else if (p == "/snapshot") {
        w.header().set("X-A", "1");
        w.write_header(201);
        // Set after write_header on purpose for this route: the reply must carry X-A and not X-B.
        w.header().set("X-B", "2");
        w.write("x");
    } else if (p == "/interim") {
        w.header().set("Link", "</a.css>; rel=preload");
        w.write_header(103);
        // Headers set for the interim reply stay in the map, so Link is removed here to keep it
        // out of the final reply.
        w.header().erase("Link");
        w.write("done");
    } else if (p == "/interim-only") {
        // The handler returns after an interim status only, so the final reply is left to the
        // server.
        w.write_header(100);
    } else if (p.starts_with("/declared/")) {
        w.header().set("Content-Length", "10");
        auto written = w.write(std::string(number_after("/declared/"), 'd'));
        // The write runs on a server thread and the text is read by the test's thread. The lock is
        // taken only after the write, so no socket work happens under it.
        std::lock_guard lock(last_error_mutex);
        last_write_error = written ? "" : written.error().text;
    } else if (p == "/sniff") {
        // The body arrives as an escaped query, which lets a test ask for bytes, such as a zero,
        // that could not stand in a request line.
        std::string body;
        percent_decode(req.raw_query, body);
        w.write(body);
    } else if (p == "/typed") {
        w.header().set("Content-Type", "application/json");
        w.write("{}");
    } else if (p == "/close") {
        w.header().set("Connection", "close");
        w.write("bye");
    } else if (p.starts_with("/info")) {
        // Prints the parsed fields on one line so that a test can compare them as a single string;
        // the version comes out as a number, 11 for HTTP/1.1.
        std::string out = req.method + "|" + req.target + "|" + req.path + "|" + req.raw_path + "|" + req.raw_query +
                          "|" + std::to_string(req.version) + "|" + req.host + "\n";
        // One line for each value, in the map's sorted order, so a repeated field shows as
        // repeated lines.
        for (const auto& [name, values] : req.headers) {
            for (const auto& v : values) out += name + ": " + v + "\n";
        }
        w.write(out);
    } else if (p == "/peer") {
        w.write(req.remote_address);
    } else if (p == "/throw") {
        throw std::runtime_error("handler gave up");
    } else {
        w.write_header(404);
    }
}

// One server for the whole suite: the tests share its port and its handler, and each opens
// connections of its own. State left in the globals above carries over from one test to the next.
class Server : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        srv_ = new server(routes);
        // Port 0 lets the system pick a free one, so the number is known only after listen has
        // succeeded.
        auto r = srv_->listen("127.0.0.1", "0");
        ASSERT_TRUE(r) << r.error().text;
        port_ = srv_->local_port();
        // serve blocks until the server is shut down, so it gets a thread. The listening socket is
        // already open, so clients may connect before the thread has started running.
        serving_ = new std::thread([] { srv_->serve(); });
    }
    static void TearDownTestSuite() {
        // The order matters: shutdown makes serve return, the join waits for that, and only then
        // may the server be deleted. Destroying a thread that is still joinable would end the
        // process.
        srv_->shutdown();
        serving_->join();
        delete serving_;
        delete srv_;
    }

    // One request on a fresh connection; the reply with its Date masked.
    static std::string exchange(std::string_view request, bool no_body = false) {
        client c(port_);
        c.send(request);
        return mask_date(c.reply(no_body));
    }

    static inline server* srv_ = nullptr;
    static inline std::thread* serving_ = nullptr;
    static inline unsigned short port_ = 0;
};

const std::string ok_hello =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nhello";

// The reply the server writes itself when it refuses a request. It has no Content-Length, so the
// close ends its body, and its fields stand in a fixed order, with Content-Type before Connection,
// not in the sorted order of handler replies.
std::string refusal(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nDate: *\r\n\r\n" +
           std::to_string(status) + " " + std::string(reason);
}

TEST_F(Server, AnswersAndStampsTheDate) {
    client c(port_);
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = c.reply();
    EXPECT_EQ(mask_date(reply), ok_hello);
    std::smatch m;
    // The date is taken from the unmasked reply. A minute of tolerance allows for a slow machine
    // while still catching a wrong zone or a stale text.
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("\r\nDate: ([^\r]*)\r\n")));
    auto date = parse_http_date(m[1].str());
    ASSERT_TRUE(date) << m[1];
    auto skew = std::chrono::system_clock::now() - *date;
    EXPECT_LT(std::chrono::abs(skew), std::chrono::minutes(1)) << m[1];
}

TEST_F(Server, RefusesMalformedRequestsWithoutTheHandler) {
    // The rows fix which refusal wins. A transfer coding other than plain chunked is 501, but
    // together with a Content-Length it is 400, since the framing is then contradictory. Missing
    // or doubled Host fields count as malformed only for a request that gets as far as a valid
    // version.
    const struct {
        std::string_view what;
        std::string request;
        int status;
    } cases[] = {
        {"bad request line", "GET /\r\n\r\n", 400},
        {"method with a space", "G ET / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"field without colon", "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
        {"space before colon", "GET / HTTP/1.1\r\nHost: x\r\nX-A : 1\r\n\r\n", 400},
        {"bad escape in path", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"lone percent", "GET /a% HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"target in no form", "GET hello HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"star for GET", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"bad Host", "GET / HTTP/1.1\r\nHost: a b/c\r\n\r\n", 400},
        {"CL and TE", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"TE and CL", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"unknown TE and CL", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 400},
        {"two CLs", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"negative CL", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        {"CL not a number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
        {"TE in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", 400},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 400},
        {"HTTP/2 preface", std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), 400},
        {"head cut short", "GET / HTTP/1.1\r\nHost: x\r\n", 400},
        {"gzip coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"gzip, then chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"two TE fields", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        int calls = handler_calls;
        client conn(port_);
        conn.send(c.request);
        // Without the end of input the server would go on waiting for the rest of the head, and so
        // would this test for its reply.
        if (c.what == std::string_view("head cut short")) conn.shut_write();
        std::string want = refusal(c.status, c.status == 400 ? "Bad Request" : "Not Implemented");
        EXPECT_EQ(mask_date(conn.reply()), want) << c.what;
        EXPECT_TRUE(conn.closed()) << c.what;
        EXPECT_EQ(handler_calls, calls) << c.what;
    }
}

TEST_F(Server, HeadLimitIsOneMebibytePlusSlack) {
    // 1,052,672 bytes, counted over the request line, the fields and the blank line together.
    constexpr std::size_t limit = 1048576 + 4096;
    // a head of exactly `size` bytes, padded in one field
    auto head_of = [](std::size_t size) {
        // The fixed parts take 37 and 4 bytes, so at the limit the padding is 1,052,631 bytes. A
        // size below 41 would wrap the subtraction around.
        std::string start = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        std::string end = "\r\n\r\n";
        return start + std::string(size - start.size() - end.size(), 'p') + end;
    };
    {
        client c(port_);
        c.send(head_of(limit));
        EXPECT_EQ(mask_date(c.reply()), ok_hello);
    }
    {
        int calls = handler_calls;
        client c(port_);
        // One byte more is enough for a refusal, and the handler must not have been called for it.
        c.send(head_of(limit + 1));
        EXPECT_EQ(mask_date(c.reply()), refusal(431, "Request Header Fields Too Large"));
        EXPECT_TRUE(c.closed());
        EXPECT_EQ(handler_calls, calls);
    }
    {
        // a head that never ends is cut off at the limit too, however much follows
        client c(port_);
        c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(limit + 100000, 'p'));
        EXPECT_EQ(mask_date(c.reply()), refusal(431, "Request Header Fields Too Large"));
    }
}

TEST_F(Server, KeepsConnectionsAsTheVersionAndConnectionHeaderSay) {
    {  // HTTP/1.1 keeps by default, through several requests
        client c(port_);
        // The same client sends each request after reading the last reply, so a connection closed
        // too early would fail the second round.
        for (int i = 0; i < 3; ++i) {
            c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(mask_date(c.reply()), ok_hello) << i;
        }
        c.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(mask_date(c.reply()),
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nhello");
        EXPECT_TRUE(c.closed());
    }
    {  // HTTP/1.0 closes unless asked
        client c(port_);
        c.send("GET /hello HTTP/1.0\r\n\r\n");
        EXPECT_EQ(mask_date(c.reply()),
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nhello");
        EXPECT_TRUE(c.closed());
    }
    {  // HTTP/1.0 with keep-alive keeps, and says so
        client c(port_);
        for (int i = 0; i < 2; ++i) {
            // The option is matched in any letter case, and the reply names it in lower case.
            // Saying it is needed here, because an HTTP/1.0 peer otherwise expects a close.
            c.send("GET /hello HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
            EXPECT_EQ(mask_date(c.reply()),
                      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nhello")
                << i;
        }
    }
    {  // the handler may close too
        client c(port_);
        c.send("GET /close HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(mask_date(c.reply()),
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nbye");
        EXPECT_TRUE(c.closed());
    }
}

TEST_F(Server, AnswersPipelinedRequestsInOrder) {
    client c(port_);
    // Three requests arrive in one send. The empty line in front is skipped, and the GET follows
    // "abc" directly, so the echo has to stop after exactly 3 bytes or the third request would be
    // damaged.
    c.send("\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
           "GET /n/2 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()), ok_hello);
    EXPECT_EQ(mask_date(c.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nabc");
    EXPECT_EQ(mask_date(c.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\naa");
}

TEST_F(Server, DrainsUnreadBodiesBeforeTheNextRequest) {
    client c(port_);
    // a body larger than any buffer of the connection, in both framings
    std::string body(300000, 'b');
    // If any of the 300000 bytes were left in the stream, the server would take them for the next
    // request line.
    c.send("POST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(mask_date(c.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nok");
    // The chunked body brings every part that draining has to step over: a chunk extension, a
    // chunk of 0x10000 or 65536 bytes, and a trailer field after the last chunk.
    c.send("POST /ignore HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n"
           "10000\r\n" + std::string(0x10000, 'c') + "\r\n0\r\nX-Trailer: t\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nok");
    // An ordinary request shows that the connection is still in step after both bodies.
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()), ok_hello);
}

TEST_F(Server, ReadsBodiesInBothFramings) {
    client c(port_);
    // The chunks of 3 and 4 bytes reach the handler as one body of 7, which fits the hold and goes
    // back with a length.
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nabcdefg");
    std::string big(100000, 'z');
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + big);
    std::string r = mask_date(c.reply());
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n"))
        << r.substr(0, 200);
    // The client keeps the chunk framing in what it returns, so finding the unbroken run shows
    // that the single write of 100000 bytes became a single chunk.
    EXPECT_NE(r.find(big), std::string::npos);
}

TEST_F(Server, MalformedChunkedBodyTurnsTheReplyInto400) {
    // The bad size "zz" is met in two places: by the server as it drains what /ignore left, and by
    // the handler's own reading in /echo. Either way the peer sees only the refusal, which is
    // possible because the short reply of /ignore is still held back.
    for (std::string_view route : {"/ignore", "/echo"}) {
        client c(port_);
        c.send("POST " + std::string(route) + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
        EXPECT_EQ(mask_date(c.reply()), refusal(400, "Bad Request")) << route;
        EXPECT_TRUE(c.closed()) << route;
    }
}

TEST_F(Server, FramesByLengthUpTo2048BytesThenChunks) {
    std::string r = exchange("GET /n/2048 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Date: *\r\n\r\n" + std::string(2048, 'a'));
    // 2049 is 801 in hex. One byte past the hold means that the head has to go out before the end
    // of the body is known.
    r = exchange("GET /n/2049 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n801\r\n" + std::string(2049, 'a') + "\r\n0\r\n\r\n");
    // An empty body has nothing to sniff, so the reply names no type but still states its length.
    r = exchange("GET /n/0 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n");
    // an HTTP/1.0 peer knows no chunks: the body runs until the connection closes
    client c(port_);
    // The peer asks for keep-alive and is refused it, since closing is the only way left to mark
    // the end of this body.
    c.send("GET /n/2049 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(mask_date(c.rest()), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                   "Date: *\r\n\r\n" + std::string(2049, 'a'));
}

TEST_F(Server, KeepsTheHandlersContentLength) {
    {  // more than announced: cut at the length, the write says why, no chunking
        // 3000 bytes are offered against a declared 10. The reply is complete at 10, so it stays
        // an ordinary one with no Connection: close.
        std::string r = exchange("GET /declared/3000 HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Date: *\r\n\r\ndddddddddd");
        std::lock_guard lock(last_error_mutex);
        EXPECT_EQ(last_write_error, "http: wrote more than the declared Content-Length");
    }
    {  // fewer than announced: the peer cannot know where the reply ends, so the connection closes
        client c(port_);
        // Only 4 of the 10 bytes come. They are still held when the handler returns, so the head
        // can announce the close; reading up to the end of the connection shows that it follows.
        c.send("GET /declared/4 HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(mask_date(c.rest()), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\ndddd");
    }
}

TEST_F(Server, SniffsTheTypeOfBodiesThatNameNone) {
    const struct {
        std::string_view query;
        std::string_view type;
    } cases[] = {
        {"%3Chtml%3E%3Cbody%3Ehi", "text/html; charset=utf-8"},
        {"just%20words", "text/plain; charset=utf-8"},
        {"%00%01%02binary", "application/octet-stream"},
        {"%3C%3Fxml%20version=%221.0%22%3F%3E%3Ca/%3E", "text/xml; charset=utf-8"},
        {"%89PNG%0D%0A%1A%0A%00%00", "image/png"},
    };
    for (const auto& c : cases) {
        std::string body;
        // The query is decoded here as well, because the length counts the decoded bytes: the PNG
        // row is 10 bytes long, not the 24 characters of its escaped text.
        percent_decode(c.query, body);
        std::string r = exchange("GET /sniff?" + std::string(c.query) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nContent-Type: " + std::string(c.type) + "\r\nDate: *\r\n\r\n" + body)
            << c.query;
    }
    EXPECT_EQ(exchange("GET /typed HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json\r\nDate: *\r\n\r\n{}");
}

TEST_F(Server, BodylessStatusesCarryNoBodyOrFraming) {
    client c(port_);
    // The route sets a type, a length and a body. With 204 the type survives and the other two go;
    // with 304 the type goes too.
    c.send("GET /status/204 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()), "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nDate: *\r\n\r\n");
    c.send("GET /status/304 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()), "HTTP/1.1 304 Not Modified\r\nDate: *\r\n\r\n");
    // had a body byte slipped out, this reply would not start where it should
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()), ok_hello);
}

TEST_F(Server, StatusLinesCarryTheReasonPhrase) {
    EXPECT_EQ(exchange("GET /bare/404 HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nDate: *\r\n\r\n");
    EXPECT_EQ(exchange("GET /bare/416 HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nDate: *\r\n\r\n");
    // A status without a known phrase keeps the space after the number, which the status line's
    // syntax asks for.
    EXPECT_EQ(exchange("GET /bare/299 HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 299 \r\nContent-Length: 0\r\nDate: *\r\n\r\n");
}

TEST_F(Server, HeadGetsTheHeadOfTheGet) {
    client c(port_);
    // The argument tells the client that no body follows; otherwise it would wait for the 5 bytes
    // that Content-Length names.
    c.send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply(true)),
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\n");
    // 3000 bytes pass the hold, so the head announces chunks just as the GET would, although none
    // is sent.
    c.send("HEAD /n/3000 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply(true)),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n"
              "Transfer-Encoding: chunked\r\n\r\n");
    // no body byte, not even a last chunk, came before this reply
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()), ok_hello);
}

TEST_F(Server, SendsInterimRepliesThenTheFinalOne) {
    client c(port_);
    c.send("GET /interim HTTP/1.1\r\nHost: x\r\n\r\n");
    // Compared without masking, since an interim reply carries no Date. It has no framing fields
    // either and ends with the blank line.
    EXPECT_EQ(c.reply(), "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n");
    EXPECT_EQ(mask_date(c.reply()),
              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\ndone");
    c.send("GET /interim-only HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.reply(), "HTTP/1.1 100 Continue\r\n\r\n");
    // After the lone 100 the server still owes a final reply and sends an empty 200, so the client
    // is not left waiting.
    EXPECT_EQ(mask_date(c.reply()), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: *\r\n\r\n");
}

TEST_F(Server, SendsTheHeadersAsTheyStoodAtWriteHeader) {
    // The length and the type are absent when write_header runs and are still added later. Only
    // the handler's own changes come too late.
    EXPECT_EQ(exchange("GET /snapshot HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 201 Created\r\nContent-Length: 1\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Date: *\r\nX-A: 1\r\n\r\nx");
}

TEST_F(Server, InvitesTheBodyOnlyWhenTheHandlerAsks) {
    {
        client c(port_);
        c.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        // The client holds its body back until this line arrives. It is the handler's reading of
        // the body that brings it out, so a server that waited for the body first would hang here.
        EXPECT_EQ(c.reply(), "HTTP/1.1 100 Continue\r\n\r\n");
        c.send("hello");
        // The echoed word is the same five bytes that /hello writes, so the expected reply can be
        // shared.
        EXPECT_EQ(mask_date(c.reply()), ok_hello);
        c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(mask_date(c.reply()), ok_hello);
    }
    {  // never asked: no invitation, and the connection ends, as the body may still come
        client c(port_);
        c.send("POST /ignore HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        EXPECT_EQ(mask_date(c.reply()),
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nok");
        EXPECT_TRUE(c.closed());
    }
}

TEST_F(Server, FillsTheRequestFields) {
    // The escaped %6F still reaches the /info route, because routing uses the decoded path, while
    // the broken %zz in the query is passed on untouched. Host shows up only in its own field: the
    // header lines that follow have no entry for it.
    std::string r = exchange(
        "GET /inf%6F?x=1&y=%zz HTTP/1.1\r\nhost: example.com:8080\r\nx-multi: a\r\nX-MULTI: b\r\n"
        "content-type: text/plain\r\n\r\n");
    EXPECT_TRUE(r.ends_with("\r\n\r\nGET|/inf%6F?x=1&y=%zz|/info|/inf%6F|x=1&y=%zz|11|example.com:8080\n"
                            "Content-Type: text/plain\nX-Multi: a\nX-Multi: b\n"))
        << r;
    // An absolute target carries an authority of its own, which takes the place of the Host header
    // in the request.
    r = exchange("GET http://other.example/info%20b?q HTTP/1.1\r\nHost: example.com\r\n\r\n");
    EXPECT_TRUE(r.ends_with("\r\n\r\nGET|http://other.example/info%20b?q|/info b|/info%20b|q|11|other.example\n")) << r;
    // The path of this target is "*", which matches no route, so the 404 comes from the handler
    // and not from a refusal.
    r = exchange("OPTIONS * HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\nDate: *\r\n\r\n");

    client c(port_);
    c.send("GET /peer HTTP/1.1\r\nHost: x\r\n\r\n");
    // The client's own end of the connection is what the server sees as its peer. The port is
    // stored in network byte order, so it is converted before it is printed.
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&mine), &len);
    std::string want = "127.0.0.1:" + std::to_string(ntohs(mine.sin_port));
    EXPECT_TRUE(mask_date(c.reply()).ends_with("\r\n\r\n" + want));
}

TEST_F(Server, HandlerExceptionEndsOnlyItsConnection) {
    client c(port_);
    c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    // The handler threw before writing anything, so the connection closes without a byte, not even
    // an error status.
    EXPECT_EQ(c.rest(), "");
    EXPECT_EQ(exchange("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"), ok_hello);
}

// Entries of a /proc/self folder: the process's threads, or its open descriptors.
std::size_t entries_of(const char* folder) {
    // Listing the descriptor folder opens a descriptor that appears in its own listing. Every
    // count includes it, so it cancels out when two counts are compared.
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += !e.path().empty();
    return n;
}

// A connection keeps its thread only a moment after a request; then it waits without one, and is
// served on a pooled thread when its next request comes, as often as it likes; a peer that closes
// while it waits is closed at once. Each idle connection used to hold a thread of its own, its
// stack's touched pages and a buffer.
TEST_F(Server, IdleConnectionsHoldNoThreadAndAreServedWhenTheyWake) {
    using namespace std::chrono_literals;
    // Both baselines are taken before the first client exists. Clients and server share this
    // process, so each connection accounts for two descriptors.
    const std::size_t threads_before = entries_of("/proc/self/task");
    const std::size_t descriptors_before = entries_of("/proc/self/fd");
    std::vector<std::unique_ptr<client>> idle;
    // Each request is sent before any reply is read, so the 200 connections are busy together at
    // the start and the pool has to cope with more of them than it keeps threads.
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<client>(port_));
        idle.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // Each round reads the replies to the previous sends, lets the connections fall idle and wakes
    // them again. With the first send and the last read, every client makes four requests on one
    // connection.
    for (int round = 0; round < 3; ++round) {
        for (auto& c : idle) EXPECT_EQ(mask_date(c->reply()), ok_hello) << "round " << round;
        // they wait without threads: no more than the pool keeps, and the waiter's own
        std::this_thread::sleep_for(300ms);
        // A thread for each idle connection would make 200 extra, far above the 65 allowed here.
        EXPECT_LE(entries_of("/proc/self/task"), threads_before + 64 + 1) << "round " << round;
        for (auto& c : idle) c->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (auto& c : idle) EXPECT_EQ(mask_date(c->reply()), ok_hello);
    std::this_thread::sleep_for(300ms);
    // Destroying the clients closes their ends while the server's ends are idle, so only the
    // waiter can notice.
    idle.clear();
    std::size_t descriptors = 0;
    // The server closes its sockets on its own threads, so the count is polled, up to 50 times
    // with 20 ms between, and the loop stops as soon as the baseline is reached.
    for (int i = 0; i < 50 && (descriptors = entries_of("/proc/self/fd")) > descriptors_before; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(descriptors, descriptors_before) << "the server kept closed peers' sockets";
}

// What a failed write on `c`'s connection says, up to the system's error text.
std::string write_failure_prefix(const client& c, unsigned short server_port) {
    // The message is written from the server's side: its port comes first, as the local address,
    // and the client's port second. The client's socket must still be open here, since its port is
    // read from it.
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&mine), &len);
    return "write tcp 127.0.0.1:" + std::to_string(server_port) + "->127.0.0.1:" + std::to_string(ntohs(mine.sin_port)) +
           ": write: ";
}

TEST(ServerWrites, FailedWriteSaysWhatFailed) {
    std::promise<void> peer_gone;
    std::promise<std::string> failure;
    server srv([&](request&, response_writer& w) {
        // Holds the handler until the client has reset the connection, so that the writes meet a
        // peer that is gone.
        peer_gone.get_future().wait();
        std::string chunk(65536, 'x');
        // A single write could still succeed before the reset is noticed, so up to 1000 pieces of
        // 64 KiB are tried. The handler returns at the first failure, because a promise may be set
        // only once.
        for (int i = 0; i < 1000; ++i) {
            if (auto written = w.write(chunk); !written) {
                failure.set_value(written.error().text);
                return;
            }
        }
        failure.set_value("every write succeeded");
    });
    // Checked before the thread starts: a fatal failure leaves the test at once, and leaving with
    // a joinable thread would end the process.
    ASSERT_TRUE(srv.listen("127.0.0.1", "0"));
    std::thread serving([&] { srv.serve(); });
    std::string want;
    {
        client c(srv.local_port());
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        // The expected text is built before the reset, as the client's port cannot be read
        // afterwards.
        want = write_failure_prefix(c, srv.local_port());
        c.reset();
    }
    peer_gone.set_value();
    std::string got = failure.get_future().get();
    // Which error the system reports depends on how far the reset has got when the write is made,
    // so both are accepted.
    EXPECT_TRUE(got == want + "broken pipe" || got == want + "connection reset by peer") << got;
    srv.shutdown();
    serving.join();
}

TEST(ServerWrites, HoldsBack2048BytesThenSendsTheHeadAtOnce) {
    // Two gates pace the handler: the first holds it until the client has seen silence, the second
    // until the client has the head. Without them the writes could run together and prove nothing
    // about when bytes leave.
    std::promise<void> checked_quiet, saw_head;
    server srv([&](request&, response_writer& w) {
        // Even an explicit status does not send the head, because the framing can still turn out
        // either way.
        w.write_header(200);
        w.write(std::string(2048, 'a'));
        checked_quiet.get_future().wait();
        w.write("b");  // the 2049th byte
        saw_head.get_future().wait();
        w.write("c");
    });
    ASSERT_TRUE(srv.listen("127.0.0.1", "0"));
    std::thread serving([&] { srv.serve(); });
    {
        client c(srv.local_port());
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(c.quiet_for(200)) << "something went out before the framing was known";
        checked_quiet.set_value();
        // the head and the first chunk come while the handler still waits
        std::string start = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'a') + "\r\n1\r\nb\r\n";
        // The expected text counts the masked date as 1 byte and the wire has 29, so 28 more than
        // its size are read. Asking for too many would wait for bytes the handler has not written
        // yet.
        std::string got = c.some(start.size() - 1 + 29);  // "*" stands for the 29 bytes of the date
        EXPECT_EQ(mask_date(got), start);
        saw_head.set_value();
        // Eleven bytes: 6 for the chunk with "c", and 5 for the last chunk and the blank line.
        EXPECT_EQ(c.some(11), "1\r\nc\r\n0\r\n\r\n");
    }
    srv.shutdown();
    serving.join();
}

// A file's bytes go out by sendfile(2), after the head: the same bytes as plain writes would send,
// whole, in part, to HTTP/1.0 peers, and larger than the socket takes at once.
TEST(ServerWrites, SendsFilesFromTheFile) {
    tally::testing::temp_dir dir;
    std::string content(300000, '\0');
    unsigned x = 7;
    // A fixed generator gives the same mixed bytes on every run, so a stretch sent from the wrong
    // offset does not match by chance. Unsigned arithmetic wraps around, which is well defined.
    for (char& c : content) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    std::ofstream(dir.path() / "f", std::ios::binary) << content;
    const int fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    server srv([fd](request& req, response_writer& w) {
        // "/<offset>/<length>"
        const std::size_t slash = req.path.find('/', 1);
        const std::uint64_t offset = std::stoull(req.path.substr(1, slash - 1));
        const std::uint64_t length = std::stoull(req.path.substr(slash + 1));
        w.header().set("Content-Type", "application/octet-stream");
        w.header().set("Content-Length", std::to_string(length));
        (void)w.write_file(fd, offset, length);
    });
    ASSERT_TRUE(srv.listen("127.0.0.1", "0"));
    std::thread serving([&] { srv.serve(); });
    auto head = [](std::size_t length, bool closes) {
        return "HTTP/1.1 200 OK\r\n" + std::string(closes ? "Connection: close\r\n" : "") +
               "Content-Length: " + std::to_string(length) + "\r\nContent-Type: application/octet-stream\r\nDate: *\r\n\r\n";
    };
    {
        client c(srv.local_port());
        c.send("GET /0/300000 HTTP/1.1\r\nHost: x\r\n\r\n");
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not 300000
        // bytes of binary data twice.
        EXPECT_TRUE(mask_date(c.reply()) == head(300000, false) + content) << "the whole file differs";
        // Sent on the same connection, so the reply also shows that the whole file before it ended
        // exactly at its length.
        c.send("GET /12345/4000 HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(mask_date(c.reply()) == head(4000, false) + content.substr(12345, 4000)) << "the stretch differs";
    }
    {
        client c(srv.local_port());
        c.send("GET /100/250000 HTTP/1.0\r\n\r\n");
        // The declared length does not keep an HTTP/1.0 connection open, so the client reads to
        // the close.
        EXPECT_TRUE(mask_date(c.rest()) == head(250000, true) + content.substr(100, 250000)) << "HTTP/1.0 differs";
    }
    srv.shutdown();
    serving.join();
    ::close(fd);
}

// The peer goes away while the file is on its way: the failure names the socket, as for any write.
TEST(ServerWrites, FailedFileSendSaysWhatFailed) {
    tally::testing::temp_dir dir;
    constexpr std::uint64_t size = 64 << 20;  // more than the socket buffers hold on both sides
    const int fd = ::open((dir.path() / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the empty file gives 64 MiB that read as zeros.
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: it costs no disk
    std::promise<std::string> failure;
    server srv([&](request&, response_writer& w) {
        w.header().set("Content-Length", std::to_string(size));
        w.header().set("Content-Type", "text/plain");
        // The call can only end in an error once the peer is gone, as the socket buffers cannot
        // take the whole file.
        auto sent = w.write_file(fd, 0, size);
        failure.set_value(sent ? "the file went out" : sent.error().text);
    });
    ASSERT_TRUE(srv.listen("127.0.0.1", "0"));
    std::thread serving([&] { srv.serve(); });
    std::string want;
    {
        client c(srv.local_port());
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        // Waiting for these 15 bytes of the status line makes sure that the reply is under way
        // before the client resets.
        EXPECT_EQ(c.some(15), "HTTP/1.1 200 OK");
        want = write_failure_prefix(c, srv.local_port());
        c.reset();
    }
    // Waits until write_file has returned in the handler, so shutdown and the closing of the
    // descriptor come after its last use.
    std::string got = failure.get_future().get();
    EXPECT_TRUE(got == want + "broken pipe" || got == want + "connection reset by peer") << got;
    srv.shutdown();
    serving.join();
    ::close(fd);
}

TEST(ServerListen, TakenPortIsAListenError) {
    server first([](request&, response_writer&) {});
    // Listening alone takes the port; this server is never told to serve.
    ASSERT_TRUE(first.listen("127.0.0.1", "0"));
    std::string port = std::to_string(first.local_port());
    server second([](request&, response_writer&) {});
    auto r = second.listen("127.0.0.1", port);
    ASSERT_FALSE(r);
    // The text names the operation, the address and the failed step, followed by the system's
    // reason.
    EXPECT_EQ(r.error().text, "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
}

TEST(ServerListen, ResolvesLocalhostToItsIpv4Address) {
    server srv([](request&, response_writer& w) { w.write("ok"); });
    // The name can stand for an IPv6 address as well, and a server bound only to that one would be
    // out of reach for this client.
    ASSERT_TRUE(srv.listen("localhost", "0"));
    std::thread serving([&] { srv.serve(); });
    {
        client c(srv.local_port());  // the client connects to 127.0.0.1
        c.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(mask_date(c.reply()),
                  "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nok");
    }
    srv.shutdown();
    serving.join();
}

}  // namespace
}  // namespace tally::http
