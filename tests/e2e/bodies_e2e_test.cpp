// Request bodies far larger than their JSON value: the service reads a body only as far as its first
// value reaches and throws the rest away as it arrives, so its memory follows the value, not the
// body. A body used to be read whole first: a value followed by 1 GiB took the process past 2 GB, and
// an endless chunked body grew it by a megabyte for each megabyte sent.

#include <poll.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;
constexpr std::size_t sent = 256 * mib;  // what each test sends after, or as, the value
// A request holds a piece of its body (a few KiB) besides its value; this leaves room for the
// service's own allocations around one request, and is far below what a whole body would take.
constexpr std::size_t room = 32 * mib;

const std::string alice = "{\n    \"uid\": 1,\n    \"name\": \"alice\",\n    \"role\": \"admin\"\n}";
const std::string empty_echo = "{\n    \"name\": \"\",\n    \"password\": \"\"\n}";

// Whether the service has sent anything on `c` by now.
bool answered(const connection& c) {
    pollfd p{c.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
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
    c.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(value.size() + sent) + "\r\n\r\n" + value);
    for (std::size_t n = 0; n < sent; n += mib) c.send(filler);
    const std::string reply = c.read_reply();
    EXPECT_EQ(status_of(reply), 200) << reply.substr(0, 200);
    EXPECT_EQ(body_of(reply), alice);
    EXPECT_LT(grown(), room) << "peak " << (grown() >> 20) << " MiB above " << (before >> 20) << " MiB";
    // the rest was read to its very end: the next request on the connection starts where it should
    c.send("GET /getTasks HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(body_of(c.read_reply()), "{\n    \"tasks\": null\n}");
}

// A value that never ends before its body does is cut short, and the binding fails with the record
// untouched. Its bytes are kept only while they may still bind: a string at the top never can, so
// nothing of it is kept; an object is kept until it is complete, which here costs the value's own
// size (a buffer that doubled as it grew used to hold twice that).
class EndlessValue : public Bodies {
protected:
    // Posts a body of `sent` bytes that starts with `start` and goes on with one letter; gives the reply.
    std::string post_cut_short(const std::string& start) {
        connection c;
        c.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(sent) + "\r\n\r\n" + start);
        c.send(std::string_view(filler).substr(start.size()));
        for (std::size_t n = mib; n < sent; n += mib) c.send(filler);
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
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t sanitizer = sent / 4;  // its shadow of what is kept, and the red zones
#else
    constexpr std::size_t sanitizer = 0;
#endif
    const std::string reply = post_cut_short(R"({"name": ")");
    EXPECT_EQ(status_of(reply), 400);
    EXPECT_EQ(body_of(reply), empty_echo);
    EXPECT_LT(grown(), sent + room + sanitizer) << "peak " << (grown() >> 20) << " MiB above " << (before >> 20) << " MiB";
}

// A body that keeps coming: the service throws it away as it arrives, and memory stays where it was
// however long it goes on. The completion is recorded and answered once the body has ended, as for
// any body: the peer is never answered while it is still sending.
TEST_F(Bodies, AnEndlessChunkedBodyKeepsMemoryFlat) {
    const std::string value = R"({"uid": 3, "tid": 7, "time": "t", "pointsGained": 15})";
    const std::string record = "{\n    \"uid\": 3,\n    \"tid\": 7,\n    \"time\": \"t\",\n    \"pointsGained\": 15\n}";
    connection c;
    c.send("POST /completeTask HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", value.size());
    c.send(size_line + value + "\r\n");
    const std::string chunk = "100000\r\n" + filler + "\r\n";
    for (std::size_t n = 1; n <= sent / mib; ++n) {
        c.send(chunk);
        if (n % 64 == 0) {
            EXPECT_LT(grown(), room) << "after " << n << " MiB: peak " << (grown() >> 20) << " MiB above " << (before >> 20)
                                     << " MiB";
            EXPECT_FALSE(answered(c)) << "answered while the body was still coming";
        }
    }
    c.send("0\r\n\r\n");
    const std::string reply = c.read_reply();
    EXPECT_EQ(status_of(reply), 200) << reply.substr(0, 200);
    EXPECT_EQ(body_of(reply), record);
    c.send("GET /getHistory HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(body_of(c.read_reply()).find("\"pointsGained\": 15"), std::string::npos);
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
