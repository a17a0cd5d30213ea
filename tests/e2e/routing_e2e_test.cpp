// The shell as a peer sees it: routes, redirects, the unknown-route reply, the mode, listening.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

// Sends requests to the real process, compares status, headers and body with what a peer should
// get, and reads the process's output to see which requests were logged. Tests on the fixture get
// a fresh working directory and a running service each; the others start the service themselves
// because they vary the mode or the listen setting. Where the process is expected to exit, the
// start does not wait for it to listen, and the exit status is awaited before the error text is
// compared. To show that something was not logged, a test sends a marker request last and waits
// for its line. Most of this uses the fixed port 8080, so two runs on one machine would collide.
class Routing : public ::testing::Test {
protected:
    // The directory is declared before the service, so it is destroyed after it: members go in
    // reverse order, and the process must not outlive its working directory.
    workdir wd;
    std::unique_ptr<service> svc;
    void SetUp() override { svc = std::make_unique<service>(wd.dir.path()); }
};

TEST_F(Routing, TrailingSlashRedirects) {
    struct row {
        std::string request;
        int status;
        std::string location;
        bool html;  // Content-Type text/html
        bool body;  // the link body
    };
    // GET is redirected with 301, and POST and HEAD with 307, which tells the client to repeat the
    // same method. The static routes gain a slash where the others lose one. A forwarded prefix is
    // put in front after dots and angle brackets are dropped and double slashes joined, since a
    // Location that starts with "//" would name another host. The path is decoded (%54 is T), but
    // the query is passed on unchanged.
    const std::vector<row> cases = {
        {"GET /getTasks/ HTTP/1.1\r\nHost: x\r\n\r\n", 301, "/getTasks", true, true},
        {"POST /login/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 307, "/login", false, false},
        {"GET /frontend HTTP/1.1\r\nHost: x\r\n\r\n", 301, "/frontend/", true, true},
        {"HEAD /scripts HTTP/1.1\r\nHost: x\r\n\r\n", 307, "/scripts/", true, false},
        {"GET // HTTP/1.1\r\nHost: x\r\n\r\n", 301, "/", true, true},
        {"GET /getTasks/ HTTP/1.1\r\nHost: x\r\nX-Forwarded-Prefix: /api\r\n\r\n", 301, "/api/getTasks", true, true},
        {"GET /getTasks/ HTTP/1.1\r\nHost: x\r\nX-Forwarded-Prefix: //evil.example/<x>\r\n\r\n", 301,
         "/evilexample/x/getTasks", true, true},
        {"GET /getHistory/?a=1&b=%20 HTTP/1.1\r\nHost: x\r\n\r\n", 301, "/getHistory?a=1&b=%20", true, true},
        {"GET /get%54asks/ HTTP/1.1\r\nHost: x\r\n\r\n", 301, "/getTasks", true, true},
    };
    for (const row& r : cases) {
        // The flag tells the reader that a reply to HEAD has no body to wait for.
        std::string reply = mask_date(send_request(r.request, r.request.starts_with("HEAD")));
        std::string escaped = r.location;
        // Only the link in the body is escaped; the Location header keeps the plain "&". Moving on
        // by 5, the length of "&amp;", keeps the search from finding the "&" it has just written:
        // for one found at 15, the search resumes at 20.
        for (std::size_t at = 0; (at = escaped.find('&', at)) != std::string::npos; at += 5) escaped.replace(at, 1, "&amp;");
        std::string body = r.body ? "<a href=\"" + escaped + "\">Moved Permanently</a>.\n\n" : "";
        // The whole reply is compared, so an added header or a changed header order fails here
        // too. Without a link body, Content-Length is 0, for HEAD as well.
        std::string want = "HTTP/1.1 " + std::to_string(r.status) +
                           (r.status == 301 ? " Moved Permanently" : " Temporary Redirect") + "\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                           (r.html ? "Content-Type: text/html; charset=utf-8\r\n" : "") + "Date: <date>\r\n" +
                           "Location: " + r.location + "\r\n\r\n" + body;
        EXPECT_EQ(reply, want) << r.request;
    }
    // a redirect leaves no log line: only the requests below the marker may show
    EXPECT_EQ(get("/nothing-here").substr(0, 12), "HTTP/1.1 404");
    std::string out = svc->wait_out("/nothing-here");
    EXPECT_EQ(out.find("getTasks"), std::string::npos) << out;
    EXPECT_EQ(out.find("/login"), std::string::npos) << out;
}

TEST_F(Routing, UnknownRoutesAnswer404AndAreLogged) {
    const std::vector<std::string> requests = {
        "GET /login HTTP/1.1\r\nHost: x\r\n\r\n",
        "PUT /login HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
        "DELETE /getTasks HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
        "POST // HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
        "GET /GETTASKS HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET //getTasks HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /x/../getTasks HTTP/1.1\r\nHost: x\r\n\r\n",
        "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /frontend/index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
        // live events are the sessions' alone
        "GET /events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\nLast-Event-ID: 5c1f0e9a7b3d2e41-3\r\n\r\n",
    };
    for (const std::string& req : requests) {
        bool head = req.starts_with("HEAD");
        std::string reply = mask_date(send_request(req, head));
        std::string want = std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\nContent-Type: text/plain\r\n") +
                           "Date: <date>\r\n\r\n" + (head ? "" : "404 page not found");
        EXPECT_EQ(reply, want) << req;
    }
    std::string out = svc->wait_out("\"/events\"");
    for (std::string_view logged : {"| GET      \"/login\"", "| PUT      \"/login\"", "| DELETE   \"/getTasks\"",
                                    "| POST     \"/\"", "| POST     \"//\"", "| GET      \"/GETTASKS\"",
                                    "| HEAD     \"/\"", "| POST     \"/frontend/index.html\"", "| GET      \"/events\""}) {
        EXPECT_NE(out.find(logged), std::string::npos) << logged << "\n" << out;
    }
    EXPECT_NE(out.find("| 404 |"), std::string::npos) << out;
}

TEST_F(Routing, MatchesTheDecodedPathAndIgnoresTheQuery) {
    std::string reply = get("/get%54asks");
    EXPECT_EQ(status_of(reply), 200) << reply;
    // With no tasks stored, the list is null and not an empty array, which clients have to expect.
    EXPECT_EQ(body_of(reply), "{\n    \"tasks\": null\n}");
    EXPECT_EQ(status_of(get("/getTasks?x=1")), 200);
    std::string out = svc->wait_out("\"/getTasks?x=1\"");
    // The log shows the decoded path. The closing quote and newline keep this search from being
    // satisfied by the line with the query.
    EXPECT_NE(out.find("| GET      \"/getTasks\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("| GET      \"/getTasks?x=1\"\n"), std::string::npos) << out;
}

TEST_F(Routing, KeepsConnectionsOpenAcrossRequests) {
    connection c;
    ASSERT_TRUE(c.connected());
    for (int i = 0; i < 3; ++i) {
        // HTTP/1.1 connections stay open unless a side says otherwise, so no header asks for it
        // here.
        c.send("GET /getTasks HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_of(c.read_reply()), 200) << i;
    }
    // a body the handler never reads is skipped, not taken for the next request
    c.send("GET /getHistory HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\nGET /x HTTP/");
    EXPECT_EQ(status_of(c.read_reply()), 200);
    // If the twelve body bytes were left in the stream, the next request line would begin "GET /x
    // HTTP/GET /nowhere" and could not be answered with 404.
    c.send("GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(c.read_reply()), 404);
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Routing, ServerRefusesMalformedRequestsWithoutALogLine) {
    struct row {
        std::string request;
        std::string status_line;
    };
    // The date's form is checked separately, because masking it for the full comparison would hide
    // a wrong one.
    const std::regex imf_date("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
    // The single header value is 8 KiB longer than 1 MiB, to push the request head past the size
    // that the server accepts.
    std::string huge_head = "GET /getTasks HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1024 * 1024 + 8192, 'a') + "\r\n\r\n";
    // The refusals cover a missing Host, a broken percent escape, an unreadable request line, and
    // a request with both Content-Length and Transfer-Encoding, which leaves the end of its body
    // ambiguous. A transfer coding that the server does not implement gets 501, not 400.
    const std::vector<row> cases = {
        {"GET /getTasks HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"GET /get%zzTasks HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"},
        {"NOT A REQUEST\r\n\r\n", "400 Bad Request"},
        {"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400 Bad Request"},
        {"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "501 Not Implemented"},
        {huge_head, "431 Request Header Fields Too Large"},
    };
    for (const row& r : cases) {
        connection c;
        c.send(r.request);
        // These replies carry no Content-Length, so the end of the body is known only from the
        // peer closing the connection.
        std::string reply = c.read_to_close();
        std::string code = r.status_line;
        EXPECT_TRUE(std::regex_search(reply, imf_date)) << reply;
        // The body repeats the status code and phrase. These replies differ from the unknown-route
        // reply in their charset, their Connection header and their header order.
        EXPECT_EQ(mask_date(reply), "HTTP/1.1 " + code + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                                    "Date: <date>\r\n\r\n" + code)
            << r.request.substr(0, 80);
    }
    EXPECT_EQ(status_of(get("/marker")), 404);
    std::string out = svc->wait_out("\"/marker\"");
    EXPECT_EQ(out.find("/getTasks"), std::string::npos) << out;
    EXPECT_EQ(out.find("/login"), std::string::npos) << out;
}

TEST_F(Routing, LongRepliesGoOutChunked) {
    // a task name long enough that the listing passes 2048 bytes
    std::string name(3000, 'n');
    EXPECT_EQ(status_of(post("/addTask", "{\"name\": \"" + name + "\", \"points\": 1}")), 200);
    std::string reply = get("/getTasks");
    EXPECT_EQ(header_of(reply, "Transfer-Encoding"), "chunked") << reply.substr(0, 300);
    // A chunked reply must not state a length as well; an absent header reads as an empty string
    // here.
    EXPECT_EQ(header_of(reply, "Content-Length"), "");
    // The body is compared with the chunk framing removed, so the chunks must join into exactly
    // this JSON.
    EXPECT_EQ(body_of(reply), "{\n    \"tasks\": [\n        {\n            \"tid\": 1,\n            \"name\": \"" + name +
                                  "\",\n            \"points\": 1\n        }\n    ]\n}");
}

TEST(Mode, UnknownValueStopsTheStart) {
    workdir wd;
    // The process exits without listening, so the start must not wait for the port.
    service svc(wd.dir.path(), {.mode = "production", .env = {}, .wait = false});
    // Status 2 stands for a setting that is not accepted, while a failure to listen ends with 1.
    EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 2);
    std::string err = svc.err();
    EXPECT_NE(err.find("production"), std::string::npos) << err;
    for (std::string_view accepted : {"\"debug\"", "\"release\"", "\"test\""})
        EXPECT_NE(err.find(accepted), std::string::npos) << err;
}

TEST(Mode, VerboseAndQuietStartUp) {
    // The empty optional leaves the mode unset, which has to behave like "debug".
    for (std::optional<std::string> m : {std::optional<std::string>{}, std::optional<std::string>{"debug"}}) {
        workdir wd;
        service svc(wd.dir.path(), {.mode = m, .env = {}, .wait = true});
        std::string out = svc.wait_out("Listening and serving HTTP on localhost:8080\n");
        EXPECT_NE(out.find("[TALLY-debug] Listening and serving HTTP on localhost:8080\n"), std::string::npos) << out;
    }
    for (std::string m : {"release", "test"}) {
        workdir wd;
        service svc(wd.dir.path(), {.mode = m, .env = {}, .wait = true});
        // A quiet start writes no notice to wait for, so the line of this request shows that the
        // start-up is over.
        EXPECT_EQ(status_of(get("/marker")), 404);
        std::string out = svc.wait_out("\"/marker\"");
        EXPECT_EQ(out.find("[TALLY-debug]"), std::string::npos) << out;
    }
}

// A start that cannot listen is a failure: exit status 1 and one line on standard error in both
// modes (it used to end with 0, and say nothing in quiet mode), after the verbose notice.
TEST(Listening, PortTakenEndsWithStatusOne) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets the bind succeed while connections from earlier services on this port are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // On Linux, two sockets that both set SO_REUSEADDR can be bound to one port as long as neither
    // listens. Listening is what makes the port taken, whatever options the service sets on its
    // own socket.
    ASSERT_EQ(::listen(fd, 1), 0);
    const std::string failure = "listen tcp 127.0.0.1:8080: bind: address already in use";
    // The verbose modes, unset included, write the failure twice: as a notice, then as the
    // program's own last line. The quiet modes write only the latter.
    const struct {
        std::optional<std::string> mode;
        std::string err;
    } cases[] = {
        {"debug", "[TALLY-debug] [ERROR] " + failure + "\ntally: " + failure + "\n"},
        {std::nullopt, "[TALLY-debug] [ERROR] " + failure + "\ntally: " + failure + "\n"},
        {"release", "tally: " + failure + "\n"},
        {"test", "tally: " + failure + "\n"},
    };
    for (const auto& c : cases) {
        workdir wd;
        service svc(wd.dir.path(), {.mode = c.mode, .env = {}, .wait = false});
        EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 1) << c.mode.value_or("(unset)");
        // The process has ended by now, so its error output is final and can be compared exactly.
        EXPECT_EQ(svc.err(), c.err) << c.mode.value_or("(unset)");
    }
    ::close(fd);
}

// The listening socket of the running service, shut down from outside through a copy of its
// descriptor: the accept loop ends, and so does the process, as a failure.
TEST(Listening, ListeningSocketShutDownEndsWithStatusOne) {
    for (std::string mode : {"debug", "release"}) {
        workdir wd;
        service svc(wd.dir.path(), {.mode = mode, .env = {}, .wait = true});
        // A pidfd refers to the process itself, and pidfd_getfd uses it to copy a descriptor out
        // of that process. Where the kernel has no such call or forbids it, the test is skipped.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, svc.pid(), 0));
        if (pidfd < 0) GTEST_SKIP() << "pidfd_open: " << std::strerror(errno);
        bool shut = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(svc.pid()) + "/fd")) {
            // The entries of this directory are named after the descriptor numbers.
            int target = std::stoi(entry.path().filename().string());
            int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
            if (copy < 0) continue;
            int listening = 0;
            socklen_t size = sizeof listening;
            sockaddr_in bound{};
            socklen_t bound_size = sizeof bound;
            // Picks the one socket wanted: getsockopt fails on files and pipes, SO_ACCEPTCONN is 1
            // only on a listening socket, and the port rules out any other listener.
            if (::getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 1 &&
                ::getsockname(copy, reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0 && ntohs(bound.sin_port) == 8080) {
                // The copy shares its socket with the service's descriptor, so the shutdown takes
                // effect there, while closing the copy alone would change nothing.
                shut = ::shutdown(copy, SHUT_RDWR) == 0;
            }
            ::close(copy);
            if (shut) break;
        }
        ::close(pidfd);
        if (!shut) GTEST_SKIP() << "cannot reach the service's listening socket: " << std::strerror(errno);
        EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 1) << mode;
        std::string err = svc.err();
        // On Linux, accept on a listening socket that has been shut down fails with EINVAL, which
        // gives "invalid argument".
        const std::string line = "tally: accept tcp 127.0.0.1:8080: accept: invalid argument\n";
        EXPECT_TRUE(err.ends_with(line)) << mode << ": " << err;
        // Dropping the first 7 characters removes "tally: ", as the notice has the same text
        // without the program's name.
        if (mode == "debug") EXPECT_EQ(err, "[TALLY-debug] [ERROR] " + line.substr(7) + line) << err;
        else EXPECT_EQ(err, line);
    }
}

// TALLY_LISTEN moves the service to another address; nothing then listens on 8080.
TEST(Listening, TheSettingNamesAnotherAddress) {
    const std::string tasks = "GET /getTasks HTTP/1.1\r\nHost: tally\r\nConnection: close\r\n\r\n";
    {
        workdir wd;
        service svc(wd.dir.path(), {.mode = "debug", .env = {{"TALLY_LISTEN", "127.0.0.1:18081"}}, .wait = false});
        const std::string out = svc.wait_out("Listening and serving HTTP on 127.0.0.1:18081\n");
        EXPECT_NE(out.find("[TALLY-debug] Listening and serving HTTP on 127.0.0.1:18081\n"), std::string::npos) << out;
        // The notice alone does not prove that connections are accepted, so the port is polled
        // before the request is sent.
        ASSERT_TRUE(wait_listening(std::chrono::seconds(5), 18081)) << svc.err();
        EXPECT_EQ(status_of(send_request(tasks, false, 18081)), 200);
        EXPECT_FALSE(connection(8080).connected());
    }
    // an IPv6 address, where the machine has ::1
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one, so the bind fails only if ::1
    // itself cannot be used.
    sockaddr_in6 any_port{};
    any_port.sin6_family = AF_INET6;
    any_port.sin6_addr = in6addr_loopback;
    const bool has_ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&any_port), sizeof any_port) == 0;
    if (probe >= 0) ::close(probe);
    // The skip comes after the IPv4 half, whose checks have already run on machines without ::1.
    if (!has_ipv6) GTEST_SKIP() << "no ::1 here";
    workdir wd;
    service svc(wd.dir.path(), {.mode = "debug", .env = {{"TALLY_LISTEN", "[::1]:18082"}}, .wait = false});
    const std::string out = svc.wait_out("Listening and serving HTTP on [::1]:18082\n");
    ASSERT_TRUE(wait_listening(std::chrono::seconds(5), 18082, loopback::v6)) << out << svc.err();
    connection c(18082, loopback::v6);
    c.send(tasks);
    EXPECT_EQ(status_of(c.read_reply()), 200);
    // The address is padded to 15 characters, so ::1 has 12 blanks before it; the search needs
    // only the last of them.
    EXPECT_NE(svc.wait_out("\"/getTasks\"").find(" ::1 | GET "), std::string::npos) << svc.out();
}

// A bad value stops the start before anything else happens: exit status 2, one line on standard
// error, nothing on standard output even in verbose mode, no database file touched.
TEST(Listening, ABadSettingStopsTheStart) {
    // 0 and 65536 lie just outside the accepted port range at either end. "::1:8080" is refused
    // because, without brackets, the last colon could belong to the address.
    const std::pair<std::string, std::string> cases[] = {
        {"localhost", "there is no :PORT"},
        {":8080", "the host is empty (0.0.0.0 is every IPv4 address, [::] every IPv6 one)"},
        {"localhost:0", "the port must be a number from 1 to 65535"},
        {"localhost:65536", "the port must be a number from 1 to 65535"},
        {"::1:8080", "an IPv6 address goes in brackets, as in [::1]:8080"},
    };
    for (const auto& [value, why] : cases) {
        for (std::optional<std::string> mode : {std::optional<std::string>{}, std::optional<std::string>{"release"}}) {
            workdir wd;
            // The database file is read before the start, to compare it byte for byte after the
            // exit.
            const std::string before = read_file(wd.db_file());
            service svc(wd.dir.path(), {.mode = mode, .env = {{"TALLY_LISTEN", value}}, .wait = false});
            EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 2) << value;
            EXPECT_EQ(svc.err(), "tally: TALLY_LISTEN has the value \"" + value + "\", which is no HOST:PORT: " + why + "\n");
            // Empty output in both modes means that the setting is checked before the first
            // start-up notice.
            EXPECT_EQ(svc.out(), "") << value;
            EXPECT_EQ(read_file(wd.db_file()), before) << value;
        }
    }
}

// Empty is the same as unset: the address of old, with the same notice.
TEST(Listening, AnEmptySettingIsTheDefault) {
    workdir wd;
    service svc(wd.dir.path(), {.mode = "debug", .env = {{"TALLY_LISTEN", ""}}, .wait = true});
    const std::string out = svc.wait_out("Listening and serving HTTP on localhost:8080\n");
    EXPECT_NE(out.find("[TALLY-debug] Listening and serving HTTP on localhost:8080\n"), std::string::npos) << out;
    // The notice shows only the address meant; an answered request shows that the service is
    // reachable there.
    EXPECT_EQ(status_of(get("/getTasks")), 200);
}

}  // namespace
}  // namespace tally::testing
