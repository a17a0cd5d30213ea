/*
 * Covers the report written after a raised failure has been recovered. The request becomes text
 * through request_dump, recovery_report joins that text with the time, the failure's value and its
 * trace, write_report puts an entry on standard error, and report_limit with held_back_text caps
 * the entries a second and tells how many were dropped. Each stage is tested by itself on fixed
 * input. The capture used for write_report redirects standard error for the whole process, so it
 * has to be undone before the test ends.
 */
#include "shell/recovery_report.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fixed_zone.hpp"

namespace tally::shell {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

using tally::testing::fixed_time;
using tally::testing::use_fixed_zone;

// A body that notes when anything pulls at it.
class watched_body final : public http::request::body_source {
public:
    // Gives the same piece at every call and so never comes to an end; a password is in it, which
    // must not reach a report.
    std::string_view read_piece() override {
        touched = true;
        return R"({"name":"ann","password":"hunter2"})";
    }
    // Dropping the body counts as touching it too, since that also consumes what is on the
    // connection.
    bool discard() override {
        touched = true;
        return true;
    }
    bool touched = false;
};

// The request keeps a pointer to the body, so the body has to outlive it. Target and path differ
// on purpose: %69 is an encoded "i", and the dump must show the target as it was sent, not the
// decoded path.
http::request login_request(watched_body& body) {
    http::request r;
    r.method = "POST";
    r.target = "/log%69n?next=/";
    r.path = "/login";
    r.raw_path = "/log%69n";
    r.raw_query = "next=/";
    r.version = 11;
    r.host = "localhost:8080";
    r.headers.add("User-Agent", "curl/8.0");
    r.headers.add("Content-Type", "application/json");
    r.headers.add("Authorization", "Basic dXNlcjpwYXNz");
    r.headers.add("Proxy-Authorization", "Basic cHJveHk6cHc=");
    r.headers.add("Cookie", "session=s3cr3t");
    r.headers.add("Cookie", "theme=dark");
    r.headers.add("Accept", "text/html");
    r.headers.add("Accept", "application/json");
    r.headers.add("Transfer-Encoding", "chunked");
    // The expected dump has no line for this header.
    r.headers.add("Trailer", "X-Checksum");
    // This name and the next contain a masked name without being equal to it, so they show that
    // names are compared whole.
    r.headers.add("X-Authorization", "kept: not one of the three");
    r.headers.add("Authorizations", "kept too");
    r.body_ = &body;
    return r;
}

// Transfer-Encoding stands right after Host, outside the sorted order. Headers of the same name
// keep the order they were added in, as the two Accept lines show, and each Cookie becomes a
// masked line of its own.
TEST(RequestDump, HostFirstThenSortedHeadersWithSecretsMasked) {
    watched_body body;
    const std::string dump = request_dump(login_request(body));
    EXPECT_EQ(dump,
              "POST /log%69n?next=/ HTTP/1.1\r\n"
              "Host: localhost:8080\r\n"
              "Transfer-Encoding: chunked\r\n"
              "Accept: text/html\r\n"
              "Accept: application/json\r\n"
              "Authorization: *\r\n"
              "Authorizations: kept too\r\n"
              "Content-Type: application/json\r\n"
              "Cookie: *\r\n"
              "Cookie: *\r\n"
              "Proxy-Authorization: *\r\n"
              "User-Agent: curl/8.0\r\n"
              "X-Authorization: kept: not one of the three\r\n"
              "\r\n");
    EXPECT_FALSE(body.touched) << "the dump must never pull the body off the connection";
}

// An empty host gives no Host line, and version 10 prints as HTTP/1.0.
TEST(RequestDump, BareRequest) {
    http::request r;
    r.method = "GET";
    r.target = "/getTasks";
    r.version = 10;
    EXPECT_EQ(request_dump(r), "GET /getTasks HTTP/1.0\r\n\r\n");
    // a value with a line break cannot forge a line of its own
    r.headers.add("X-Odd", "a\r\nAuthorization: b");
    // The carriage return and the line feed each become one blank, hence two blanks after "a".
    EXPECT_EQ(request_dump(r), "GET /getTasks HTTP/1.0\r\nX-Odd: a  Authorization: b\r\n\r\n");
}

// A bare 0x9b is a terminal's CSI: the dump used to hand the target and the values to standard
// error raw, while the log line escaped the same bytes.
TEST(RequestDump, ControlAndStrayBytesAreEscapedAsInTheLogLine) {
    http::request r;
    r.method = "GET";
    r.target = "/getTasks?q=\x9b" "2J\xc2\x9b" "2J\xff";
    r.version = 11;
    r.host = "localhost:8080";
    r.headers.add("User-Agent", "x\x1b]0;owned\x07y");
    // Printable UTF-8 and double quotes pass through unchanged.
    r.headers.add("If-None-Match", "W/\"v1\", \"caf\u00e9\"");
    r.headers.add("X-Path", "C:\\temp\tnotes");
    // Blanks at the ends are trimmed, and the line break becomes two blanks instead of being
    // escaped.
    r.headers.add("X-Odd", " \x80" "a\r\nb ");
    r.headers.add("Authorization", "Basic \x9b" "dXNlcg==");
    r.headers.add("Transfer-Encoding", "chunked\x9b");
    EXPECT_EQ(request_dump(r),
              "GET /getTasks?q=\\x9b2J\\u009b2J\\xff HTTP/1.1\r\n"
              "Host: localhost:8080\r\n"
              "Transfer-Encoding: chunked\\x9b\r\n"
              "Authorization: *\r\n"
              "If-None-Match: W/\"v1\", \"caf\u00e9\"\r\n"
              "User-Agent: x\\x1b]0;owned\\ay\r\n"
              "X-Odd: \\x80a  b\r\n"
              "X-Path: C:\\\\temp\\tnotes\r\n"
              "\r\n");
}

// With a dump, the dump and an empty line stand between the heading and the value; with nullopt
// both are left out. The escape sequences turn the terminal's text red at the start and reset it
// at the end, so later output keeps its own colour.
TEST(RecoveryReport, VerboseAndQuiet) {
    // The expected text holds local times, so the zone must be set before any report is built.
    use_fixed_zone();
    const std::string dump = "GET /getTasks HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";
    const std::string value = "no such table: activities";
    const std::string trace = "/src/main/tasks.cpp:41 (0x55d0c0)\n\tgetTasks: throw raised{err};\n";
    EXPECT_EQ(recovery_report(fixed_time(), dump, value, trace),
              "\n\n\x1b[31m2026/12/20 23:15:27 [Recovery] 2026/12/20 - 23:15:27 recovered from a raised failure:\n"
              "GET /getTasks HTTP/1.1\r\nHost: localhost:8080\r\n\r\n"
              "\n"
              "no such table: activities\n"
              "/src/main/tasks.cpp:41 (0x55d0c0)\n\tgetTasks: throw raised{err};\n"
              "\x1b[0m\n");
    EXPECT_EQ(recovery_report(fixed_time(), std::nullopt, value, trace),
              "\n\n\x1b[31m2026/12/20 23:15:27 [Recovery] 2026/12/20 - 23:15:27 recovered from a raised failure:\n"
              "no such table: activities\n"
              "/src/main/tasks.cpp:41 (0x55d0c0)\n\tgetTasks: throw raised{err};\n"
              "\x1b[0m\n");
}

// Standard error pointed at a pipe that a thread drains, for the life of the object.
class stderr_capture {
public:
    stderr_capture() {
        int fds[2];
        // Without a pipe saved_ stays -1, and finish() returns an empty text without touching
        // standard error.
        if (::pipe(fds) != 0) return;
        // Keeps the real standard error. After the next two lines descriptor 2 is the pipe's only
        // write end, so putting the real one back there is what lets the reader see the end of
        // input.
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        // Reads while the test writes, because a pipe holds a limited amount and a writer would
        // block for good once it was full.
        reader_ = std::thread([this, in = fds[0]] {
            char buf[65536];
            for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) text_.append(buf, static_cast<std::size_t>(n));
            ::close(in);
        });
    }
    // Restores standard error and gives everything written meanwhile.
    std::string finish() {
        // Makes a second call harmless, as happens when the destructor runs after the test has
        // called finish().
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
            ::close(saved_);
            saved_ = -1;
            // The join comes before text_ is read, as the reader thread appends to it until then.
            reader_.join();
        }
        return text_;
    }
    // Restores standard error even when a failed ASSERT leaves the test early, and joins the
    // thread, whose destruction while still joinable would end the process.
    ~stderr_capture() { finish(); }

private:
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

TEST(WriteReport, ConcurrentEntriesNeverInterleave) {
    // Entries larger than the pipe's buffer go out in several pieces; without the logger's lock the
    // pieces of different threads would mix.
    constexpr int threads = 4, per_thread = 8;
    // Well over the 65536 bytes that a Linux pipe holds by default.
    constexpr std::size_t size = 200000;
    stderr_capture capture;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            // Each thread fills its entries with a letter of its own, 'a' to 'd', so a foreign
            // piece inside an entry shows up as a wrong letter.
            const std::string entry = "<" + std::string(size, static_cast<char>('a' + t)) + ">";
            for (int i = 0; i < per_thread; ++i) write_report(entry);
        });
    }
    // All writers must be done before the capture ends, or late entries would go to the real
    // standard error.
    for (auto& w : writers) w.join();
    const std::string out = capture.finish();
    // An entry is its letters and two brackets, so 4 * 8 * 200002 = 6400064 bytes are expected.
    // The loop below indexes by that size and needs it to be exact.
    ASSERT_EQ(out.size(), threads * per_thread * (size + 2));
    std::vector<int> seen(threads);
    for (std::size_t at = 0; at < out.size(); at += size + 2) {
        ASSERT_EQ(out[at], '<') << at;
        const char c = out[at + 1];
        ASSERT_TRUE(c >= 'a' && c < 'a' + threads) << at;
        // The first byte that differs from the letter must be the closing bracket, exactly size
        // places on; for the entry at 0 that is 200001.
        ASSERT_EQ(out.find_first_not_of(c, at + 1), at + 1 + size) << "entry at " << at << " was split";
        ASSERT_EQ(out[at + size + 1], '>');
        ++seen[c - 'a'];
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(seen[t], per_thread);
}

// The result of pass() has three meanings: nullopt holds the report back, 0 lets it through, and a
// larger number lets it through and tells how many were held back before it.
TEST(ReportLimit, TenASecondAndACountOfTheRest) {
    report_limit limit;
    // Times are passed in, so the test needs no sleeping; the start is an arbitrary point away
    // from the clock's zero.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(limit.pass(t0 + std::chrono::milliseconds(i)), 0u) << i;
    for (int i = 0; i < 25; ++i) EXPECT_EQ(limit.pass(t0 + std::chrono::milliseconds(500)), std::nullopt) << i;
    // the second counts from the first report of it
    EXPECT_EQ(limit.pass(t0 + std::chrono::milliseconds(999)), std::nullopt);
    // 25 held back at 500 ms and one at 999 ms make 26. A full second after the first report a new
    // second begins.
    EXPECT_EQ(limit.pass(t0 + std::chrono::seconds(1)), 26u);
    // The count was handed out by the call before and starts again from zero.
    EXPECT_EQ(limit.pass(t0 + std::chrono::seconds(1)), 0u);
    EXPECT_EQ(held_back_text(26, 10), "recovery: 26 reports were held back: at most 10 are written a second");
    EXPECT_EQ(held_back_text(1, 10), "recovery: 1 report was held back: at most 10 are written a second");
}

}  // namespace
}  // namespace tally::shell
