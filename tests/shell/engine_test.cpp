// The engine with routes of its own, over a real socket: the chain, raised failures before and after
// commitment, empty failures, and what the layers write.

#include <gtest/gtest.h>

#include <thread>

#include "http/server.hpp"
#include "shell/engine.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"
#include "tests/support/service.hpp"

namespace tally::shell {
namespace {

using tally::testing::body_of;
using tally::testing::send_request;
using tally::testing::fd_capture;
using tally::testing::mask_date;
using tally::testing::status_of;

// Having no fields, it serialises to {}, the body the /after test expects.
struct empty_record {
    static constexpr auto json_fields() { return json::fields(); }
};

// Nothing has been written when this throws, so the engine is still free to answer 500.
void raise_before(context&) { throw raised(std::string("boom before")); }
// The reply must come before the throw: it commits status 404 and the body, and the failure then
// arrives too late to change either.
void raise_after(context& c) {
    json_reply(c, 404, empty_record{});
    throw raised(std::string("boom after"));
}
// A raised failure without a value ends the request without a report, and the status stays at the
// default 200.
void raise_empty(context&) { throw raised(); }
// The status is set but not yet sent when the empty failure arrives; 202 must survive it.
void set_status_raise_empty(context& c) {
    c.set_status(202);
    throw raised();
}
// A standard exception rather than a raised value, to show that the engine catches those too.
void throw_other(context&) { throw std::runtime_error("not raised on purpose"); }
// Sets a status and writes no body; the reply must still go out, as 201 with a zero
// Content-Length.
void write_nothing(context& c) { c.set_status(201); }

// The layers write their line and report inside the chain, before the server sends a reply of this
// size, so both are complete once the reply has arrived.

// An engine on a port of the system's choosing, served from a thread of its own for the test's life.
class engine_fixture {
public:
    // The order matters: routes are in place before the serving thread can look them up, and the
    // port is read only after listen, since port "0" leaves the choice to the system.
    explicit engine_fixture(mode m) : engine_(m) {
        engine_.add_route("GET", "/before", raise_before, "raise_before");
        engine_.add_route("GET", "/after", raise_after, "raise_after");
        engine_.add_route("GET", "/empty", raise_empty, "raise_empty");
        engine_.add_route("GET", "/empty202", set_status_raise_empty, "set_status_raise_empty");
        engine_.add_route("GET", "/other", throw_other, "throw_other");
        engine_.add_route("GET", "/nothing", write_nothing, "write_nothing");
        auto listening = server_.listen("127.0.0.1", "0");
        // ASSERT_TRUE cannot be used in a constructor, so a failed listen is recorded and
        // construction goes on.
        EXPECT_TRUE(listening.has_value());
        port_ = server_.local_port();
        // The detached thread is never joined and uses this object through its captured pointer,
        // so an engine_fixture must not be destroyed while the process runs.
        std::thread([this] { server_.serve(); }).detach();
    }
    // Returns the raw reply, head and body. Each request carries an Authorization value, so that
    // the report test can check that it is masked.
    std::string get(std::string_view path) {
        return send_request("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic c2VjcmV0\r\n\r\n", false,
                        port_);
    }

private:
    engine engine_;
    http::server server_{[this](http::request& req, http::response_writer& w) { engine_.serve(req, w); }};
    unsigned short port_ = 0;
};

// Built on first use and shared by the tests. It is allocated and never deleted because its
// serving thread goes on using it.
engine_fixture& verbose_engine() {
    static engine_fixture* e = [] {
        // Takes what building the verbose engine prints, which would otherwise land in the output
        // of the test that happens to call first.
        fd_capture quiet_start(STDOUT_FILENO);
        return new engine_fixture(mode::verbose);
    }();
    return *e;
}

// First use may fall inside a test's capture of standard error, and
// EmptyFailuresEndTheRequestQuietly wants that capture empty, so building this engine must print
// nothing there.
engine_fixture& quiet_engine() {
    static engine_fixture* e = new engine_fixture(mode::quiet);
    return *e;
}

// Compared with whole replies after mask_date has replaced the varying date, so one extra header
// would fail the test.
const std::string server_error = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n";

TEST(Engine, ARaisedValueBeforeCommitmentAnswers500WithAReport) {
    // Both captures start before the request, or the log line and the report would miss them.
    fd_capture out(STDOUT_FILENO);
    fd_capture err(STDERR_FILENO);
    std::string reply = verbose_engine().get("/before");
    std::string logged = out.stop();
    std::string report = err.stop();
    EXPECT_EQ(mask_date(reply), server_error);
    EXPECT_NE(logged.find("| 500 |"), std::string::npos) << logged;
    EXPECT_NE(report.find(" recovered from a raised failure:\n"), std::string::npos) << report;
    EXPECT_NE(report.find("GET /before HTTP/1.1\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Authorization: *\r\n"), std::string::npos) << report;
    // The credentials sent by get() must not appear in the report, which shows * in their place.
    EXPECT_EQ(report.find("c2VjcmV0"), std::string::npos) << report;
    EXPECT_NE(report.find("\nboom before\n"), std::string::npos) << report;
    // The request line holds only /before, so the handler's name cannot come from the request
    // dump.
    EXPECT_NE(report.find("raise_before"), std::string::npos) << "the trace starts where the failure was raised\n"
                                                              << report;
}

TEST(Engine, ARaisedValueAfterCommitmentKeepsTheSentStatus) {
    fd_capture out(STDOUT_FILENO);
    fd_capture err(STDERR_FILENO);
    std::string reply = verbose_engine().get("/after");
    std::string logged = out.stop();
    std::string report = err.stop();
    EXPECT_EQ(status_of(reply), 404);
    EXPECT_EQ(body_of(reply), "{}");
    // The engine still tries to set 500 after the failure; the warning is the trace of that
    // attempt, while the reply and the log line keep 404.
    EXPECT_NE(logged.find("[TALLY-debug] [WARNING] Headers were already written. Wanted to override status code 404 with 500\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("| 404 |"), std::string::npos) << logged;
    EXPECT_NE(report.find("\nboom after\n"), std::string::npos) << report;
}

TEST(Engine, QuietReportsHaveNoRequestDump) {
    fd_capture err(STDERR_FILENO);
    std::string reply = quiet_engine().get("/before");
    std::string report = err.stop();
    EXPECT_EQ(mask_date(reply), server_error);
    // The message directly follows the heading here; in verbose mode the request dump is in the
    // report as well.
    EXPECT_NE(report.find(" recovered from a raised failure:\nboom before\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("GET /before"), std::string::npos) << report;
}

TEST(Engine, EmptyFailuresEndTheRequestQuietly) {
    fd_capture err(STDERR_FILENO);
    std::string empty = quiet_engine().get("/empty");
    std::string accepted = quiet_engine().get("/empty202");
    std::string nothing = quiet_engine().get("/nothing");
    // One capture spans all three requests, so a report from any of them fails this.
    EXPECT_EQ(err.stop(), "");
    EXPECT_EQ(mask_date(empty), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(mask_date(accepted), "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(mask_date(nothing), "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
}

TEST(Engine, OtherExceptionsAreCaughtLikeRaisedValues) {
    fd_capture err(STDERR_FILENO);
    std::string reply = quiet_engine().get("/other");
    EXPECT_EQ(mask_date(reply), server_error);
    EXPECT_NE(err.stop().find("not raised on purpose"), std::string::npos);
    // A second request on the same engine shows that the exception did not escape the serving
    // thread, which would have ended the process.
    EXPECT_EQ(status_of(quiet_engine().get("/nothing")), 201) << "the process must go on serving";
}

}  // namespace
}  // namespace tally::shell
