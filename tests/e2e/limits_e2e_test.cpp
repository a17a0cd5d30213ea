// The limits that slow clients meet, on the real service in both modes, with TALLY_CLIENT_LIMITS short
// enough for a test: a head that does not come whole in time, a body that pauses, a kept-alive
// connection left idle, a reply the peer does not read. There used to be none: a head could take
// forever and held a thread all the while. Every case waits for the service to act on a client that
// is too slow, so its outcome does not depend on the machine's speed.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

const std::string timed_out = "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
                              "Connection: close\r\nDate: <date>\r\n\r\n408 Request Timeout";
const std::string short_limits = "head=300ms,body=300ms,send=300ms,idle=300ms";

// The modes to run each case in: the suite's own (open), and with sessions.
const std::optional<std::string> modes[] = {default_sessions_setting(), std::string("on")};

std::unique_ptr<service> start_limited(const workdir& wd, const std::optional<std::string>& sessions) {
    service::options o;
    o.sessions = sessions;
    o.env = {{"TALLY_CLIENT_LIMITS", short_limits}};
    return std::make_unique<service>(wd.dir.path(), o);
}

std::size_t lines_with(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// A head or a body gathered before its handler that does not come in time is the server's to
// answer, like any request it cannot take: no handler runs and no line is logged. A body that the
// handler reads (here in chunks) is answered 408 by the server too, and the request is logged so.
TEST(Limits, SlowHeadsAndBodiesGet408InBothModes) {
    for (const auto& sessions : modes) {
        const std::string mode = sessions.value_or("unset");
        workdir wd;
        auto svc = start_limited(wd, sessions);
        const struct {
            const char* what;
            std::string request;
        } cases[] = {
            {"a head without its end", "GET /getTasks HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n"},
            {"a body short of its length",
             "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"name\""},
        };
        for (const auto& c : cases) {
            connection conn;
            conn.send(c.request);
            EXPECT_EQ(mask_date(conn.read_reply()), timed_out) << c.what << ", sessions " << mode;
            EXPECT_TRUE(conn.closed_by_peer()) << c.what << ", sessions " << mode;
        }
        connection chunks;
        chunks.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"name\"\r\n");
        EXPECT_EQ(mask_date(chunks.read_reply()), timed_out) << "sessions " << mode;
        EXPECT_TRUE(chunks.closed_by_peer()) << "sessions " << mode;

        const std::string log = svc->wait_out("\"/login\"\n");
        EXPECT_EQ(lines_with(log, "\n"), 1u) << "sessions " << mode << ":\n" << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\\| 408 \\|[^\n]*POST     \"/login\"\n"))) << log;
    }
}

TEST(Limits, AConnectionLeftIdleClosesWithoutAWordInBothModes) {
    for (const auto& sessions : modes) {
        workdir wd;
        auto svc = start_limited(wd, sessions);
        connection conn;
        conn.send("GET /frontend/ HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_of(conn.read_reply()), 200);
        EXPECT_EQ(conn.read_to_close(), "") << "sessions " << sessions.value_or("unset");
    }
}

// A reply that the peer takes nothing of for the send limit is dropped: the request ends (its line is
// logged once the service gave up) and so does the connection. Here a file of the front end, far
// larger than what the system's buffers take, to a client that reads only once the line is there.
TEST(Limits, AReplyThePeerDoesNotReadIsDroppedInBothModes) {
    const std::size_t size = std::size_t{64} << 20;
    for (const auto& sessions : modes) {
        workdir wd;
        write_file(wd / "frontend/big.bin", std::string(size, 'b'));
        auto svc = start_limited(wd, sessions);
        connection conn;
        conn.send("GET /frontend/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string log = svc->wait_out("\"/frontend/big.bin\"\n", std::chrono::seconds(20));
        EXPECT_NE(log.find("| 200 |"), std::string::npos) << log;
        const std::string got = conn.read_to_close();
        EXPECT_EQ(status_of(got), 200);
        EXPECT_LT(got.size(), size) << "sessions " << sessions.value_or("unset");
    }
}

TEST(Limits, ABadSettingStopsTheStart) {
    workdir wd;
    service::options o;
    o.env = {{"TALLY_CLIENT_LIMITS", "head=soon"}};
    o.wait = false;
    service svc(wd.dir.path(), o);
    EXPECT_EQ(svc.wait_exit(std::chrono::seconds(10)), 2);
    EXPECT_EQ(svc.err(), "tally: TALLY_CLIENT_LIMITS has the value \"head=soon\", which is no list of limits: head must "
                         "be a duration above zero and at most a day with ms, s or min, as in 60s\n");
}

}  // namespace
}  // namespace tally::testing
