// The connection loop over an in-memory stream: deterministic, and able to cut the input anywhere.

#include "http/connection.hpp"

#include <gtest/gtest.h>

#include "http/byte_stream.hpp"
#include "wire.hpp"

namespace tally::http {
namespace {

using testing::mask_date;
using testing::whole_body;

void echo(request& req, response_writer& w) {
    if (req.method == "POST") {
        w.write(whole_body(req));
    } else {
        w.write(req.method + " " + req.path);
    }
}

std::string serve(std::string input, std::size_t chunk, bool* closed = nullptr) {
    memory_stream s(std::move(input), chunk);
    serve_connection(s, echo, "192.0.2.1:1234");
    if (closed) *closed = s.closed();
    return mask_date(s.output());
}

std::string ok(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\n" + std::string(body);
}

// Requests that use every stretch of the reader: empty lines before a request, bodies by length and
// by chunks with extensions and trailers, an invited body, a head that spans many reads.
const std::string pipeline =
    "\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n"
    "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
    "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3;n=v\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n"
    "POST /d HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi"
    "GET /e%20f HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9000, 'l') + "\r\n\r\n"
    "GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

const std::string pipeline_replies =
    ok("GET /a") + ok("hello") + ok("abcde") + "HTTP/1.1 100 Continue\r\n\r\n" + ok("hi") + ok("GET /e f") +
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 9\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Date: *\r\n\r\nGET /last";

TEST(Connection, ServesPipelinedRequestsHoweverTheInputIsCut) {
    for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7),
                              std::size_t(4095), std::size_t(4097)}) {
        bool closed = false;
        EXPECT_EQ(serve(pipeline, chunk, &closed), pipeline_replies) << "reads of " << chunk;
        EXPECT_TRUE(closed) << "reads of " << chunk;
    }
}

// The same requests served in turns, as the server serves them: the rest of each head and each small
// body gathered between turns without a thread, the turns parked wherever the peer pauses. The peer
// sees exactly what one turn would have given it.
TEST(Connection, ServesTheSameInTurnsWhereverThePeerPauses) {
    for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7),
                              std::size_t(4095), std::size_t(4097)}) {
        memory_stream s(pipeline, chunk, true);
        head_budget budget(client_limits{}.head_bytes);
        serve_in_turns(s, echo, "192.0.2.1:1234", client_limits{}, &budget);
        EXPECT_EQ(mask_date(s.output()), pipeline_replies) << "reads of " << chunk;
        EXPECT_TRUE(s.closed()) << "reads of " << chunk;
        EXPECT_EQ(budget.used(), 0u) << "reads of " << chunk;  // nothing is left counted
    }
}

// A head that would take the budget past its bound is refused; those before it were served (when
// they came on their own: what the peer sent counts as it comes).
TEST(Connection, AHeadPastTheBudgetIs503) {
    const std::string big = "GET /b HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n";
    for (std::size_t chunk : {std::size_t(1000), std::size_t(4000)}) {
        memory_stream s("GET /a HTTP/1.1\r\nHost: x\r\n\r\n" + big, chunk, true);
        head_budget budget(16 * 1024);
        serve_in_turns(s, echo, "192.0.2.1:1234", client_limits{}, &budget);
        EXPECT_EQ(mask_date(s.output()), ok("GET /a") + "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; "
                                                        "charset=utf-8\r\nConnection: close\r\nDate: *\r\n\r\n503 "
                                                        "Service Unavailable")
            << "reads of " << chunk;
    }
}

TEST(Connection, EndsQuietlyWhenThePeerCloses) {
    bool closed = true;
    EXPECT_EQ(serve("GET /a HTTP/1.1\r\nHost: x\r\n\r\n", 1, &closed), ok("GET /a"));
    EXPECT_FALSE(closed);  // the peer ended it: nothing left to say
    EXPECT_EQ(serve("", 1), "");
    EXPECT_EQ(serve("\r\n\r\n", 1), "");
}

TEST(Connection, RefusalEndsThePipeline) {
    bool closed = false;
    std::string out = serve("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /%zz HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n",
                            3, &closed);
    EXPECT_EQ(out, ok("GET /a") + "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Connection: close\r\nDate: *\r\n\r\n400 Bad Request");
    EXPECT_TRUE(closed);
}

TEST(Connection, BodyCutShortEndsTheConnection) {
    // the peer went away inside the body: what came is handed over, the reply still goes out, and
    // the connection ends, as nothing after it can be framed
    bool closed = false;
    std::string out = serve("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", 2, &closed);
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\nDate: *\r\n\r\nabc");
    EXPECT_TRUE(closed);
}

// Takes one piece, throws the rest away, and says whether a piece came and whether any came after.
void first_piece_then_discard(request& req, response_writer& w) {
    const bool got = !req.read_body_piece().empty();
    req.discard_body();
    w.write(std::string(got ? "piece" : "none") + (req.read_body_piece().empty() ? ", then nothing" : ", then more"));
}

std::string serve_discarding(std::string input, std::size_t chunk, bool* closed) {
    memory_stream s(std::move(input), chunk);
    serve_connection(s, first_piece_then_discard, "192.0.2.1:1234");
    *closed = s.closed();
    return mask_date(s.output());
}

TEST(Connection, DiscardedBodyIsReadToItsEndBeforeTheReply) {
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string next_reply =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 18\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Date: *\r\n\r\nnone, then nothing";
    const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Connection: close\r\nDate: *\r\n\r\n400 Bad Request";
    const struct {
        std::string_view what;
        std::string input;
        std::string want;
    } cases[] = {
        {"by length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'b') + next,
         ok("piece, then nothing") + next_reply},
        {"chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10000;x=y\r\n" +
                        std::string(0x10000, 'c') + "\r\n0\r\nT: 1\r\n\r\n" + next,
         ok("piece, then nothing") + next_reply},
        {"invited", "POST /a HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n" +
                        std::string(5000, 'i') + next,
         "HTTP/1.1 100 Continue\r\n\r\n" + ok("piece, then nothing") + next_reply},
        // the framing breaks after the piece the handler took: the reply not yet sent becomes 400
        {"malformed chunk line", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n" + next,
         bad_request},
        // the peer leaves inside the rest: the reply still goes out, and the connection ends
        {"cut short", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\n\r\n" + std::string(5000, 'b'),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 19\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Date: *\r\n\r\npiece, then nothing"},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(1), std::size_t(7), std::size_t(4096)}) {
            bool closed = false;
            EXPECT_EQ(serve_discarding(c.input, chunk, &closed), c.want) << c.what << ", reads of " << chunk;
            EXPECT_TRUE(closed) << c.what << ", reads of " << chunk;
        }
    }
}

// A request holds a piece of its body, never the whole: however large the body and however much one
// read brings, no piece is larger than the connection's read buffer.
TEST(Connection, HandsTheBodyOverInPiecesNoLargerThanTheReadBuffer) {
    const std::string body(1 << 20, 'p');
    const std::string by_length = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + body;
    std::string chunked = "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 0x40000) chunked += "40000\r\n" + body.substr(at, 0x40000) + "\r\n";
    chunked += "0\r\n\r\n";
    for (const std::string& input : {by_length, chunked}) {
        std::size_t largest = 0;
        std::string got;
        memory_stream s(input, 1 << 20);
        serve_connection(
            s,
            [&](request& req, response_writer& w) {
                for (std::string_view piece; !(piece = req.read_body_piece()).empty();) {
                    largest = std::max(largest, piece.size());
                    got += piece;
                }
                w.write("ok");
            },
            "192.0.2.1:1234");
        EXPECT_EQ(got, body);
        EXPECT_GT(largest, 0u);
        EXPECT_LE(largest, std::size_t{16384}) << (input == chunked ? "chunked" : "by length");
    }
}

// A handler that bounds the body: a larger declared length is refused before any byte of the body is
// read or invited, chunks that come to more are refused at the size line that passes the bound, and
// either way the peer gets the server's own 413, not the handler's reply, and the connection ends.
TEST(Connection, ABodyPastTheHandlersBoundGetsTheServers413) {
    const std::string too_large = "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                  "Connection: close\r\nDate: *\r\n\r\n413 Content Too Large";
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        std::string_view what;
        std::string input;
        std::string want;
        std::string read;  // what the handler was given of the body
        bool refused_at_once;   // limit_body() gave false
    } cases[] = {
        {"declared over", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'b') + next,
         too_large, "", true},
        {"declared over, never invited",
         "POST /a HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n", too_large, "", true},
        {"chunks that come to more", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     "a\r\n0123456789\r\n7\r\nabcdefg\r\n0\r\n\r\n" + next,
         too_large, "0123456789", false},
        {"declared at the bound", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'b') + next,
         ok("read 16") + ok("read 0"), std::string(16, 'b'), false},
        {"chunks at the bound", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "a\r\n0123456789\r\n6\r\nabcdef\r\n0\r\n\r\n" + next,
         ok("read 16") + ok("read 0"), "0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t(1) << 20, std::size_t(1), std::size_t(7)}) {
            std::string read;
            bool refused_at_once = false;
            memory_stream s(c.input, chunk);
            serve_connection(
                s,
                [&](request& req, response_writer& w) {
                    if (req.path != "/a") return (void)w.write("read 0");
                    refused_at_once = !req.limit_body(16);
                    std::string body = whole_body(req);
                    read += body;
                    const bool whole = req.discard_body();
                    EXPECT_EQ(!whole, req.body_too_large()) << c.what;
                    // what the handler writes after a refusal fails, and is never sent
                    EXPECT_EQ(w.write("read " + std::to_string(body.size())).has_value(), whole) << c.what;
                },
                "192.0.2.1:1234");
            EXPECT_EQ(mask_date(s.output()), c.want) << c.what << ", reads of " << chunk;
            EXPECT_EQ(read, c.read) << c.what << ", reads of " << chunk;
            EXPECT_EQ(refused_at_once, c.refused_at_once) << c.what << ", reads of " << chunk;
            EXPECT_EQ(s.closed(), c.want == too_large) << c.what << ", reads of " << chunk;
        }
    }
}

}  // namespace
}  // namespace tally::http
