// What the service writes for its operator: request log lines, colours, client addresses, recovery
// reports and the verbose notices, read from the real process's standard output and error.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <sstream>
#include <vector>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

// Starts the real service in a fresh work directory, sends it requests over the loopback, and
// compares what the process wrote with exact text or a regular expression. Most tests follow one
// path: prepare the database if a failure is wanted, start the service, check the reply's status,
// wait until a marker shows up in the output, then check the text gathered so far. The wait
// matters because the reply and the log line reach the test by different ways. The stamp below is
// a regex fragment that the request line and the recovery report have in common.
const std::string stamp = R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d)";

// The latency column is 13 characters wide; "µ" is one character in two bytes.
std::size_t columns(std::string_view s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For "µs", C2 and 's'
    // count and B5 does not, so three bytes give 2 columns.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TEST(LogLines, PlainGetWithoutColours) {
    workdir wd;
    // Declared after the work directory and so destroyed before it: the process is done with its
    // database before the directory goes.
    service svc(wd.dir.path());
    ASSERT_EQ(status_of(get("/getTasks")), 200);
    std::string out = svc.wait_out("\"/getTasks\"\n");
    std::smatch m;
    std::regex line("^\\[TALLY\\] " + stamp + " \\| 200 \\| ([^|]+) \\|       127\\.0\\.0\\.1 \\| GET      \"/getTasks\"\n$");
    ASSERT_TRUE(std::regex_match(out, m, line)) << out;
    std::string latency = m[1];
    EXPECT_EQ(columns(latency), 13u) << latency;
    // The alternatives sit in a group, not in a bracket class, so the two bytes of "µ" match as a
    // plain sequence.
    EXPECT_TRUE(std::regex_match(latency, std::regex(R"( *[0-9.]+(ns|µs|ms|s))"))) << latency;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(LogLines, ColoursOnATerminalOnly) {
    // Both rounds write to a terminal; only TERM differs, so the second shows that a terminal
    // alone does not bring colours.
    for (std::string term : {"xterm-256color", "dumb"}) {
        workdir wd;
        service svc(wd.dir.path(), {.mode = "release", .env = {{"TERM", term}}, .wait = true, .terminal = true});
        ASSERT_EQ(status_of(get("/nowhere")), 404);
        ASSERT_EQ(status_of(post("/addTask", "{}")), 200);
        // The marker stops at the closing quote, without the line end the other tests use, because
        // of the terminal's "\r\n". The requests run one after the other, so the 404's line is
        // already there.
        std::string out = svc.wait_out("\"/addTask\"");
        if (term == "dumb") {
            EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
            continue;
        }
        // a terminal turns "\n" into "\r\n"
        EXPECT_NE(out.find("|\x1b[90;43m 404 \x1b[0m|"), std::string::npos) << out;
        // The method is padded to 8 characters inside the colour, so the background forms a block
        // of even width: "GET" takes 5 spaces and "POST" takes 4.
        EXPECT_NE(out.find("|\x1b[97;44m GET     \x1b[0m \"/nowhere\""), std::string::npos) << out;
        EXPECT_NE(out.find("|\x1b[97;42m 200 \x1b[0m|"), std::string::npos) << out;
        EXPECT_NE(out.find("|\x1b[97;46m POST    \x1b[0m \"/addTask\""), std::string::npos) << out;
    }
}

TEST(LogLines, ClientAddressFromForwardingHeaders) {
    workdir wd;
    service svc(wd.dir.path());
    struct row {
        std::string headers;
        std::string shown;
    };
    const std::vector<row> cases = {
        {"X-Forwarded-For: 203.0.113.7, 10.0.0.1\r\n", "203.0.113.7"},
        {"X-Forwarded-For: unknown, 10.0.0.1\r\n", "127.0.0.1"},
        {"X-Forwarded-For: unknown\r\nX-Real-IP: 198.51.100.2\r\n", "198.51.100.2"},
        {"X-Real-IP: 2001:db8::1\r\n", "2001:db8::1"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One service handles all the rows and its output accumulates, so each row needs a path of
        // its own; otherwise the wait could end on an earlier row's line.
        std::string path = "/marker" + std::to_string(i);
        ASSERT_EQ(status_of(get(path, cases[i].headers)), 404);
        std::string out = svc.wait_out("\"" + path + "\"");
        std::string want = " | " + std::string(15 - cases[i].shown.size(), ' ') + cases[i].shown + " | GET      \"" + path + "\"";
        EXPECT_NE(out.find(want), std::string::npos) << cases[i].headers << out;
    }
}

// With TALLY_TRUSTED_PROXIES the log believes only the listed peers, and the walk from the right ends
// at the first address that is no trusted proxy.
TEST(LogLines, WithTrustedProxiesOnlyTheyForward) {
    struct row {
        std::string trusted, headers, shown;
    };
    const std::vector<row> cases = {
        {"10.0.0.0/8", "X-Forwarded-For: 203.0.113.7\r\n", "127.0.0.1"},
        {"127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7"},
        {"127.0.0.1", "X-Forwarded-For: 203.0.113.7, 10.0.0.1\r\n", "10.0.0.1"},
        {"127.0.0.1, 10.0.0.0/8", "X-Forwarded-For: 203.0.113.7, 10.0.0.1\r\n", "203.0.113.7"},
        {"127.0.0.0/8 ::1", "X-Forwarded-For: unknown, 10.0.0.1\r\nX-Real-IP: 198.51.100.2\r\n", "10.0.0.1"},
        {"::1/128,127.0.0.1/32", "X-Forwarded-For: bad\r\nX-Real-IP: 198.51.100.2\r\n", "198.51.100.2"},
    };
    for (const row& c : cases) {
        // The list is passed in the environment at start, so each row needs a new process, and the
        // same path can serve them all.
        workdir wd;
        service::options o;
        o.env = {{"TALLY_TRUSTED_PROXIES", c.trusted}};
        // Verbose mode prints the start-up notices; in a quiet run the check for the absent proxy
        // notice would prove nothing.
        o.mode = "debug";
        service svc(wd.dir.path(), o);
        ASSERT_EQ(status_of(get("/marker", c.headers)), 404);
        std::string out = svc.wait_out("\"/marker\"");
        std::string want = " | " + std::string(15 - c.shown.size(), ' ') + c.shown + " | GET      \"/marker\"";
        EXPECT_NE(out.find(want), std::string::npos) << c.trusted << ": " << c.headers << out;
        EXPECT_EQ(out.find("You trusted all proxies"), std::string::npos) << "not so any more";
    }
}

TEST(LogLines, ATrustedProxiesValueThatIsNoListStopsTheStart) {
    workdir wd;
    service::options o;
    o.env = {{"TALLY_TRUSTED_PROXIES", "127.0.0.1, localhost"}};
    // The process is expected to exit instead of serving, so the constructor must not wait for it
    // to become ready.
    o.wait = false;
    service svc(wd.dir.path(), o);
    EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 2);
    EXPECT_EQ(svc.err(), "tally: TALLY_TRUSTED_PROXIES has the item \"localhost\", which is no IP address or CIDR block: it must "
                         "list addresses such as 127.0.0.1 or ::1, or blocks such as 10.0.0.0/8, separated by commas\n");
}

TEST(LogLines, PathsAreQuotedWithEscapes) {
    workdir wd;
    service svc(wd.dir.path());
    // Decodes to a newline, a quote, a backslash, a valid two-byte "é" and a lone FF. The first
    // three and the stray byte come out escaped, while the valid UTF-8 stays as it is.
    ASSERT_EQ(status_of(get("/a%0Ab%22c%5C%C3%A9%FF")), 404);
    std::string out = svc.wait_out("\"/a");
    EXPECT_NE(out.find("\"/a\\nb\\\"c\\\\\xc3\xa9\\xff\"\n"), std::string::npos) << out;
}

TEST(LogLines, AFailedWriteIsListedUnderTheLine) {
    workdir wd;
    // a listing of several megabytes, so that the service is still writing when the peer goes away
    std::string big(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) run_sql(wd.db_file(), "INSERT INTO activities (name, points) VALUES ('" + big + "', 1);");
    service svc(wd.dir.path());
    {
        // The inner scope closes the socket at its end, before the wait for the error line.
        connection c;
        c.send("GET /getTasks HTTP/1.1\r\nHost: x\r\n\r\n");
        // wait for the first bytes, then reset the connection
        ASSERT_FALSE(c.read_reply(true).empty());
        // Linger switched on with a time of zero makes close send a reset instead of an orderly
        // end, so the service's pending write fails.
        linger reset{1, 0};
        ASSERT_EQ(::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    }
    std::string out = svc.wait_out("Error #01: ", std::chrono::seconds(10));
    EXPECT_TRUE(std::regex_search(out, std::regex("\"/getTasks\"\nError #01: [^\n]+\n"))) << out;
}

TEST(RecoveryReports, VerboseDumpsTheRequestWithSecretsMasked) {
    workdir wd;
    // With the table gone the handler's query raises, which is what sets off a recovery report.
    run_sql(wd.db_file(), "DROP TABLE activities;");
    service svc(wd.dir.path(), {.mode = "debug", .env = {}, .wait = true});
    ASSERT_EQ(status_of(get("/getTasks?x=1", "Authorization: Bearer top-secret\r\nProxy-Authorization: Basic cHJveHk=\r\n"
                                             "Cookie: session=abc123\r\nAccept: */*\r\n")),
              500);
    // The colour reset is the report's last output, so waiting for it yields the whole report.
    std::string err = svc.wait_err("\x1b[0m\n");
    std::regex head("^\n\n\x1b\\[31m\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[Recovery\\] " + stamp +
                    " recovered from a raised failure:\n");
    EXPECT_TRUE(std::regex_search(err, head)) << err;
    // Host comes first and the other headers follow in name order, not in the order sent. A masked
    // header keeps its name and shows "*" as its value.
    EXPECT_NE(err.find(":\nGET /getTasks?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nAccept: */*\r\nAuthorization: *\r\n"
                       "Cookie: *\r\nProxy-Authorization: *\r\n\r\n\nno such table: activities\n"),
              std::string::npos)
        << err;
    // Searches the whole report, so a value leaking outside the dump would fail as well.
    for (std::string_view secret : {"top-secret", "cHJveHk=", "abc123"}) EXPECT_EQ(err.find(secret), std::string::npos) << err;
    // at least one trace entry, and the handler's own file among them
    EXPECT_TRUE(std::regex_search(err, std::regex("no such table: activities\n[^\n]+:\\d+ \\(0x[0-9a-f]+\\)\n"))) << err;
    // the first entry is where the handler raised
    EXPECT_TRUE(std::regex_search(err, std::regex("no such table: activities\n[^\n]*/main/(listing\\.hpp|tasks\\.cpp):\\d+ ")))
        << err;
    EXPECT_TRUE(err.ends_with("\x1b[0m\n")) << err;
}

// The dump escapes what the log line escapes: a bare 0x9b (a terminal's CSI) or another control
// byte sent in the target or a header value used to reach standard error as it came.
TEST(RecoveryReports, VerboseDumpEscapesControlAndStrayBytes) {
    workdir wd;
    run_sql(wd.db_file(), "DROP TABLE activities;");
    service svc(wd.dir.path(), {.mode = "debug", .env = {}, .wait = true});
    // The literals are split after \x9b because a hex escape takes in every hex digit that
    // follows, and the "2" or "31" would become part of it.
    std::string reply = send_request("GET /getTasks?q=\x9b" "2J\xff HTTP/1.1\r\nHost: localhost:8080\r\n"
                                     "User-Agent: a\x9b" "31mb\tc\x80\r\nX-Note: C:\\x9b \"q\"\r\n\r\n");
    ASSERT_EQ(status_of(reply), 500) << reply;
    std::string err = svc.wait_err("\x1b[0m\n");
    // The backslash that X-Note really contains is doubled, so its text "\x9b" can be told from an
    // escaped byte 9b. Quotes stay bare in the dump, unlike in the log line.
    EXPECT_NE(err.find(":\nGET /getTasks?q=\\x9b2J\\xff HTTP/1.1\r\nHost: localhost:8080\r\n"
                       "User-Agent: a\\x9b31mb\\tc\\x80\r\nX-Note: C:\\\\x9b \"q\"\r\n\r\n\nno such table: activities\n"),
              std::string::npos)
        << err;
    const std::size_t dump_at = err.find(":\nGET ");
    // Must stop the test here: substr throws when its start is npos.
    ASSERT_NE(dump_at, std::string::npos) << err;
    const std::string dump = err.substr(dump_at, err.find("\r\n\r\n", dump_at) - dump_at);
    for (char raw : {'\x9b', '\xff', '\x80', '\t'}) EXPECT_EQ(dump.find(raw), std::string::npos) << int(raw) << err;
    // the log line shows the same target with the same escapes
    std::string out = svc.wait_out("| 500 |");
    EXPECT_NE(out.find("\"/getTasks?q=\\x9b2J\\xff\"\n"), std::string::npos) << out;
}

TEST(RecoveryReports, QuietHasNoDump) {
    workdir wd;
    run_sql(wd.db_file(), "DROP TABLE history;");
    service svc(wd.dir.path());
    ASSERT_EQ(status_of(get("/getHistory", "Authorization: Bearer top-secret\r\n")), 500);
    std::string err = svc.wait_err("\x1b[0m\n");
    // The error text has to follow the heading directly, which leaves no room for a request dump
    // between them.
    EXPECT_TRUE(std::regex_search(err, std::regex(" recovered from a raised failure:\nno such table: history\n[^\n]+:\\d+ \\(0x")))
        << err;
    EXPECT_EQ(err.find("GET /getHistory"), std::string::npos) << err;
}

// Under systemd, standard error is the journal, which takes every line as an entry of its own: each
// line of a report goes as an error and each line for a failed write as a warning, without colours
// or the report's blank lines, while standard output's request log stays as it is. The journal used
// to show the report's colour codes and every trace line at the default level.
TEST(Journal, EveryLineOfStandardErrorCarriesItsPriority) {
    workdir wd;
    // Sets up both kinds of output: the missing table makes /getTasks raise, and the trigger
    // aborts the insert that /completeTask needs, so that write fails with a known message.
    run_sql(wd.db_file(), "DROP TABLE activities;"
                          "CREATE TRIGGER full BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    service svc(wd.dir.path(), {.mode = "debug", .env = {}, .wait = true, .journal_stderr = true});
    ASSERT_EQ(status_of(get("/getTasks")), 500);
    svc.wait_err("no such table: activities\n");
    ASSERT_EQ(status_of(post("/completeTask", R"({"uid": 1, "tid": 1, "time": "t", "pointsGained": 5})")), 304);
    const std::string err = svc.wait_err("store: write failed");

    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    std::istringstream lines(err);
    std::vector<std::string> errors, warnings;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("<3>")) errors.push_back(line.substr(3));
        else if (line.starts_with("<4>")) warnings.push_back(line.substr(3));
        else ADD_FAILURE() << "a line without its priority: \"" << line << "\"\n" << err;
    }
    // The heading, request line, Host line and error message make four, so at least four trace
    // entries must follow. Stopping here also keeps the fixed indexes below in range.
    ASSERT_GE(errors.size(), 8u) << err;
    EXPECT_TRUE(std::regex_match(errors[0], std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[Recovery\\] " + stamp +
                                                       " recovered from a raised failure:")))
        << errors[0];
    EXPECT_EQ(errors[1], "GET /getTasks HTTP/1.1");
    EXPECT_EQ(errors[2], "Host: localhost:8080");
    // Index 3, right after the Host line, shows that the blank lines which close the dump
    // elsewhere are left out.
    EXPECT_EQ(errors[3], "no such table: activities");
    EXPECT_TRUE(std::regex_match(errors[4], std::regex("[^ ]+/main/(listing\\.hpp|tasks\\.cpp):\\d+ \\(0x[0-9a-f]+\\)"))) << errors[4];
    ASSERT_EQ(warnings.size(), 1u) << err;
    EXPECT_TRUE(std::regex_match(warnings[0], std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d store: write failed: "
                                                         "database or disk is full, in INSERT INTO history .*")))
        << warnings[0];

    const std::string out = svc.wait_out("\"/completeTask\"\n");
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[TALLY\\] [^\n]+ \\| 500 \\| [^\n]+\"/getTasks\"\n"))) << out;
}

TEST(Notices, VerboseStartUpWritesEveryNotice) {
    workdir wd;
    // No mode is given here, and the expected text shows that the service then runs in debug mode.
    service svc(wd.dir.path(), {.mode = std::nullopt, .env = {}, .wait = true});
    // This is the last start-up notice, so the output is complete when it arrives and can be
    // compared as a whole, including order and column padding.
    std::string out = svc.wait_out("Listening and serving HTTP on localhost:8080\n");
    const std::string want =
        "[TALLY-debug] [WARNING] Creating an Engine instance with the Logger and Recovery middleware already attached.\n\n"
        "[TALLY-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
        " - using env:\texport TALLY_MODE=release\n"
        " - using code:\ttally::shell::engine engine(tally::shell::mode::quiet);\n\n"
        "[TALLY-debug] POST   /login                    --> tally::login (3 handlers)\n"
        "[TALLY-debug] POST   /completeTask             --> tally::completeTask (3 handlers)\n"
        "[TALLY-debug] POST   /addTask                  --> tally::addTask (3 handlers)\n"
        "[TALLY-debug] GET    /getTasks                 --> tally::getTasks (3 handlers)\n"
        "[TALLY-debug] GET    /getHistory               --> tally::getHistory (3 handlers)\n"
        "[TALLY-debug] Loaded HTML Templates (1): \n\t- index.html\n\n"
        "[TALLY-debug] GET    /                         --> tally::shell::make_page_handler(page) (3 handlers)\n"
        "[TALLY-debug] GET    /frontend/*filepath       --> tally::shell::mount_static(serve_static) (3 handlers)\n"
        "[TALLY-debug] HEAD   /frontend/*filepath       --> tally::shell::mount_static(serve_static) (3 handlers)\n"
        "[TALLY-debug] GET    /scripts/*filepath        --> tally::shell::mount_static(serve_static) (3 handlers)\n"
        "[TALLY-debug] HEAD   /scripts/*filepath        --> tally::shell::mount_static(serve_static) (3 handlers)\n"
        "[TALLY-debug] [WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
        "Please check README.md, section \"Forwarded client addresses\", for details.\n"
        "[TALLY-debug] Listening and serving HTTP on localhost:8080\n";
    EXPECT_EQ(out, want);
    // the redirect notice, and a redirect leaves no request line
    ASSERT_EQ(status_of(get("/getTasks/")), 301);
    out = svc.wait_out("redirecting request");
    EXPECT_TRUE(out.ends_with("[TALLY-debug] redirecting request 301: /getTasks --> /getTasks\n")) << out;
}

}  // namespace
}  // namespace tally::testing
