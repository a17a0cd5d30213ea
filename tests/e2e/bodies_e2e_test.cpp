// Request bodies and their bound. The service reads a body only as far as its first value reaches and
// throws the rest away as it arrives, so its memory follows the value, not the body; and a JSON
// route's body holds at most 1 MiB (the bound of a request head): a larger declared length gets the
// server's own 413 before any of the body is read, and chunks that come to more are cut off with it.
// A body used to be unbounded: one 1 GiB login name took the process to 3.15 GB.

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;
constexpr std::size_t bound = mib;  // the most a JSON route's body may hold
// A request holds a piece of its body (a few KiB) besides its value; this leaves room for the
// service's own allocations around one request, and is far below what a whole body would take.
constexpr std::size_t room = 32 * mib;

const std::string alice = "{\n    \"uid\": 1,\n    \"name\": \"alice\",\n    \"role\": \"admin\"\n}";
const std::string empty_echo = "{\n    \"name\": \"\",\n    \"password\": \"\"\n}";
const std::string too_large = "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                              "Connection: close\r\nDate: <date>\r\n\r\n413 Content Too Large";

// Whether the service has sent anything on `c` by now.
bool answered(const connection& c) {
    pollfd p{c.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The size line of a chunk of `n` bytes.
std::string chunk_line(std::size_t n) {
    char line[24];
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    return line;
}

class Bodies : public ::testing::Test {
protected:
    workdir wd;
    std::unique_ptr<service> svc;
    std::size_t before = 0;
    const std::string filler = std::string(mib, 'x');

    void SetUp() override {
        run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'alice', 'Wonder land', 'admin');");
        svc = std::make_unique<service>(wd.dir.path());
        // one request first, so that what a first request sets up once is in the figure before
        EXPECT_EQ(status_of(post("/login", R"({"name": "alice", "password": "Wonder land"})")), 200);
        before = peak_resident_bytes(svc->pid());
        ASSERT_GT(before, 0u);
    }

    std::size_t grown() const { return peak_resident_bytes(svc->pid()) - before; }
};

TEST_F(Bodies, BytesAfterTheValueAreThrownAwayAsTheyArrive) {
    const std::string value = R"({"name": "alice", "password": "Wonder land"})";
    connection c;
    c.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bound) + "\r\n\r\n" + value);
    c.send(std::string(bound - value.size(), 'x'));
    const std::string reply = c.read_reply();
    EXPECT_EQ(status_of(reply), 200) << reply.substr(0, 200);
    EXPECT_EQ(body_of(reply), alice);
    EXPECT_LT(grown(), room) << "peak " << (grown() >> 20) << " MiB above " << (before >> 20) << " MiB";
    // the rest was read to its very end: the next request on the connection starts where it should
    c.send("GET /getTasks HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(body_of(c.read_reply()), "{\n    \"tasks\": null\n}");
}

// A value that never ends before its body does (here at the bound) is cut short, and the binding
// fails with the record untouched. Its bytes are kept only while they may still bind: a string at the
// top never can, so nothing of it is kept; an object is kept until it is complete, which costs the
// value's own size.
class EndlessValue : public Bodies {
protected:
    // Posts a body of `bound` bytes that starts with `start` and goes on with one letter; gives the reply.
    std::string post_cut_short(const std::string& start) {
        connection c;
        c.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bound) + "\r\n\r\n" + start);
        c.send(std::string(bound - start.size(), 'x'));
        return c.read_reply();
    }
};

TEST_F(EndlessValue, AStringAtTheTopIsNotKept) {
    const std::string reply = post_cut_short("\"");
    EXPECT_EQ(status_of(reply), 400);
    EXPECT_EQ(body_of(reply), empty_echo);
    EXPECT_LT(grown(), room) << "peak " << (grown() >> 20) << " MiB above " << (before >> 20) << " MiB";
}

TEST_F(EndlessValue, AnObjectCostsItsOwnSize) {
    const std::string reply = post_cut_short(R"({"name": ")");
    EXPECT_EQ(status_of(reply), 400);
    EXPECT_EQ(body_of(reply), empty_echo);
    EXPECT_LT(grown(), bound + room) << "peak " << (grown() >> 20) << " MiB above " << (before >> 20) << " MiB";
}

// A declared length past the bound is answered at once, before a byte of the body is sent: nothing
// of it is read, nor invited under "Expect: 100-continue". The request is logged with 413.
TEST_F(Bodies, ADeclaredLengthPastTheBoundGets413WithNoBodyRead) {
    for (const std::string& expect : {std::string(), std::string("Expect: 100-continue\r\n")}) {
        connection c;
        c.send("POST /completeTask HTTP/1.1\r\nHost: x\r\n" + expect + "Content-Length: " + std::to_string(2 * mib) +
               "\r\n\r\n");
        EXPECT_EQ(mask_date(c.read_reply()), too_large) << expect;
        EXPECT_TRUE(c.closed_by_peer()) << expect;
    }
    // one byte more than the bound is past it too
    connection c;
    c.send("POST /addTask HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bound + 1) + "\r\n\r\n");
    EXPECT_EQ(mask_date(c.read_reply()), too_large);
    const std::string log = svc->wait_out("\"/addTask\"");
    const std::size_t line = log.rfind('\n', log.find("\"/addTask\""));
    EXPECT_NE(log.substr(line == std::string::npos ? 0 : line).find("| 413 |"), std::string::npos) << log;
}

// A chunked body that keeps coming is cut off once its chunks come to more than the bound: the 413
// comes at once, while the peer is still sending, the connection closes, and nothing is stored.
TEST_F(Bodies, AChunkedBodyPastTheBoundIsCutOffWith413) {
    const std::string value = R"({"uid": 3, "tid": 7, "time": "t", "pointsGained": 15})";
    connection c;
    c.send("POST /completeTask HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk_line(value.size()) +
           value + "\r\n");
    const std::string chunk = chunk_line(64 * 1024) + std::string(64 * 1024, 'x') + "\r\n";
    std::size_t sent = value.size();
    while (sent <= bound) {
        EXPECT_FALSE(answered(c)) << "answered within the bound, after " << sent << " bytes";
        c.send(chunk);
        sent += 64 * 1024;
    }
    EXPECT_EQ(mask_date(c.read_reply()), too_large);
    EXPECT_TRUE(c.closed_by_peer());
    connection next;
    next.send("GET /getHistory HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(body_of(next.read_reply()), "{\n    \"history\": null\n}");
}

// Eight 1 GiB bodies at once, half with their length declared and half in chunks: each is refused
// within its first MiB, and the service's memory stays within 64 MiB of where it was.
TEST_F(Bodies, EightGibibyteBodiesAtOnceCostLittle) {
    constexpr std::size_t gib = std::size_t{1} << 30;
    const std::string filler = chunk_line(mib) + std::string(mib, 'x') + "\r\n";
    std::vector<std::string> replies(8);
    std::vector<std::size_t> sent(8);
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
            connection c;
            const bool declared = i % 2 == 0;
            const std::string start = R"({"name": ")";
            c.send("POST /login HTTP/1.1\r\nHost: x\r\n" +
                   (declared ? "Content-Length: " + std::to_string(gib) + "\r\n\r\n" + start
                             : "Transfer-Encoding: chunked\r\n\r\n" + chunk_line(start.size()) + start + "\r\n"));
            // sends until the reply comes (or the body is all sent)
            while (sent[i] < gib && !answered(c)) {
                c.send(declared ? std::string_view(filler).substr(filler.find('x'), mib) : std::string_view(filler));
                sent[i] += mib;
            }
            replies[i] = mask_date(c.read_reply());
        });
    }
    for (auto& t : senders) t.join();
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(replies[i], too_large) << "body " << i;
        EXPECT_LE(sent[i], 16 * mib) << "body " << i << " was read on past its bound";
    }
    EXPECT_LT(grown(), 64 * mib) << "peak " << (grown() >> 20) << " MiB above " << (before >> 20) << " MiB";
}

// The framing of a chunked body is judged to its end before anything is answered, as it was when
// the whole body was read first: a chunk line that breaks after the value, or inside it, turns the
// reply into the server's own 400, and the connection ends.
TEST_F(Bodies, ABrokenChunkLineAfterTheValueIsStill400) {
    const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Connection: close\r\nDate: <date>\r\n\r\n400 Bad Request";
    for (std::string_view chunks : {"2c\r\n{\"name\": \"alice\", \"password\": \"Wonder land\"}\r\nzz\r\n",
                                    "9\r\n{\"name\": \r\nzz\r\n"}) {
        connection c;
        c.send("POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunks));
        EXPECT_EQ(mask_date(c.read_reply()), bad_request) << chunks;
        EXPECT_TRUE(c.closed_by_peer()) << chunks;
    }
}

// A completion whose chunked body breaks after its value is answered 400 by the server and must not
// be stored: a client that retries after the 400 used to leave the same completion twice.
TEST_F(Bodies, ACompletionWhoseBodyBreaksAfterTheValueIsNotStored) {
    const std::string value = R"({"uid": 7, "tid": 3, "time": "t", "pointsGained": 15})";
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", value.size());
    {
        connection c;
        c.send("POST /completeTask HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
               std::string(size_line) + value + "\r\nzz\r\n");
        EXPECT_EQ(status_of(c.read_reply()), 400);
    }
    connection c;
    c.send("GET /getHistory HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(body_of(c.read_reply()), "{\n    \"history\": null\n}");
}

}  // namespace
}  // namespace tally::testing
