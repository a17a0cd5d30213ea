// The admin listener on the real binary (TALLY_ADMIN_LISTEN): nothing of it while the setting is
// unset, and the service's own 404s as they were with it set; /healthz, /readyz and /metrics byte for
// byte; the exposition read by Prometheus's own text-format parser (Debian's python3-prometheus-client)
// with its counts moving with the requests made; an address that cannot be bound; and the readiness
// notice and watchdog pings that systemd's unit waits for, on a notify socket of the test's own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cstring>
#include <map>
#include <sstream>

#include "tests/support/process.hpp"
#include "tests/support/service.hpp"
#include "tests/support/temp_dir.hpp"

namespace tally::testing {
namespace {

// Must stay the port in admin_setting: the service binds that one, while the tests connect to this
// one.
constexpr unsigned short admin_port = 8081;
const std::pair<std::string, std::string> admin_setting{"TALLY_ADMIN_LISTEN", "127.0.0.1:8081"};

// The flag given to send_request is true just for HEAD, whose reply carries no body even when its
// Content-Length is above zero.
std::string admin_get(std::string_view path, std::string_view method = "GET") {
    return send_request(std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n", method == "HEAD", admin_port);
}

// Returned by value, so a test can change its copy further before starting the service, as the one
// for the taken address does with wait.
service::options with_admin_listener() {
    service::options o;
    o.env.push_back(admin_setting);
    return o;
}

// Parses an exposition with prometheus_client's text parser and gives every sample as
// `name{label="value",...}` (labels sorted by name) to its value; nothing when the parser is missing.
const char* const parse_script = R"py(
import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(sys.stdin.read()):
    for s in family.samples:
        labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(s.labels.items()))
        print("%s{%s} %r %s" % (s.name, labels, float(s.value), family.type))
)py";

// Both maps share their keys, and a sample without labels keeps its empty braces, as in
// `tally_http_connections_open{}`. When the parser fails, error holds its standard error and the
// maps stay empty.
struct parsed {
    std::map<std::string, double> values;
    std::map<std::string, std::string> types;  // by sample
    std::string error;
};

// Importing the module is the whole check. It uses the same interpreter path as parse_exposition,
// so a success here holds for the real run too.
bool parser_present() { return run_program({"/usr/bin/python3", "-c", "import prometheus_client.parser"}).status == 0; }

// Feeds the text to parse_script on standard input and reads back one line per sample, such as
// `tally_http_connections_open{} 1.0 gauge`. Text that the parser rejects ends the script with a
// non-zero status, which comes back as error rather than as an empty success.
parsed parse_exposition(const std::string& text) {
    parsed out;
    const program_result run = run_program({"/usr/bin/python3", "-c", parse_script}, {}, text);
    if (run.status != 0) {
        out.error = run.err;
        return out;
    }
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string sample, type;
        double value = 0;
        // Extraction splits at white space, so a sample is read whole only while its label values
        // hold no spaces.
        words >> sample >> value >> type;
        out.values[sample] = value;
        out.types[sample] = type;
    }
    return out;
}

TEST(AdminListener, UnsetThereIsNoneAndTheServicesOwnRoutesStayAsTheyAre) {
    const std::string unknown = "HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\nContent-Type: text/plain\r\nDate: <date>\r\n\r\n"
                                "404 page not found";
    {
        // The inner block ends this service's life before the second one starts, since both are
        // reached on the same default port.
        workdir wd;
        service svc(wd.dir.path());
        EXPECT_FALSE(connection(admin_port).connected()) << "nothing listens where the setting would say";
        EXPECT_EQ(mask_date(get("/healthz")), unknown);
    }
    workdir wd;
    service svc(wd.dir.path(), with_admin_listener());
    ASSERT_TRUE(wait_listening(std::chrono::seconds(5), admin_port));
    // These go to the service's own port, not to admin_port: the listener's paths must not appear
    // there even while it runs.
    for (std::string_view path : {"/healthz", "/readyz", "/metrics"}) EXPECT_EQ(mask_date(get(path)), unknown) << path;
}

TEST(AdminListener, HealthAndReadinessByteForByte) {
    workdir wd;
    service svc(wd.dir.path(), with_admin_listener());
    ASSERT_TRUE(wait_listening(std::chrono::seconds(5), admin_port));
    // Builds the full expected reply, with the length taken from the body: "ok\n" gives
    // Content-Length: 3. The extra header goes in front because the headers are expected in
    // alphabetical order, and Allow sorts before Cache-Control.
    const auto reply = [](int status, std::string_view reason, std::string_view body, std::string_view extra = "") {
        return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + std::string(extra) +
               "Cache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n\r\n" + std::string(body);
    };
    EXPECT_EQ(mask_date(admin_get("/healthz")), reply(200, "OK", "ok\n"));
    EXPECT_EQ(mask_date(admin_get("/readyz")), reply(200, "OK", "ready\n"));
    // Spelled out because reply() would append the body. The length is still the 3 bytes that a
    // GET would have brought.
    EXPECT_EQ(mask_date(admin_get("/healthz", "HEAD")), "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 3\r\n"
                                                      "Content-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(mask_date(admin_get("/healthz", "POST")), reply(405, "Method Not Allowed", "405 method not allowed\n", "Allow: GET, HEAD\r\n"));
    // The service's routes are not served on this port, and a trailing slash does not match
    // /healthz.
    EXPECT_EQ(status_of(admin_get("/getTasks")), 404);
    EXPECT_EQ(status_of(admin_get("/healthz/")), 404);

    // a file at another version is not ready, and says what to do; nothing of it is in the request log
    run_sql(wd.db_file(), "PRAGMA user_version = 3");
    // The service has been running since before the version changed, so this 503 shows that
    // readiness follows the file's present state and not a result kept from the start.
    EXPECT_EQ(mask_date(admin_get("/readyz")),
              reply(503, "Service Unavailable",
                    "not ready: the database is at schema version 3 where this service expects 4 (tally-admin upgrade moves it "
                    "forward)\n"));
    // A version above the expected 4 cannot be upgraded to it, so the advice in the message
    // differs from that for version 3.
    run_sql(wd.db_file(), "PRAGMA user_version = 9");
    EXPECT_EQ(body_of(admin_get("/readyz")),
              "not ready: the database is at schema version 9 where this service expects 4 (a newer tally-admin made it)\n");
    EXPECT_EQ(body_of(admin_get("/healthz")), "ok\n") << "alive all the same";
    // The log can be compared with an empty string because this test makes no request on the
    // service's own port.
    EXPECT_EQ(svc.out(), "");
}

// Takes one scrape before and one after a known set of requests and compares the differences, so
// counts already there at the first scrape do not matter.
TEST(AdminListener, MetricsParseAndMoveWithTheRequests) {
    if (!parser_present()) GTEST_SKIP() << "Prometheus's text parser is missing (Debian's python3-prometheus-client)";
    workdir wd;
    // The completions posted below name uid 1 and tid 1, which are these two rows.
    run_sql(wd.db_file(), "INSERT INTO users VALUES (1, 'ann', 'pw', 'admin'); INSERT INTO activities VALUES (1, 'Dishes', 5);");
    service svc(wd.dir.path(), with_admin_listener());
    ASSERT_TRUE(wait_listening(std::chrono::seconds(5), admin_port));

    const std::string first = body_of(admin_get("/metrics"));
    EXPECT_EQ(header_of(admin_get("/metrics"), "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const parsed before = parse_exposition(first);
    ASSERT_EQ(before.error, "") << first;

    for (int i = 0; i < 3; ++i) ASSERT_EQ(status_of(get("/getTasks")), 200);
    // A path without a route is counted under method "any" and route "unknown", as checked below,
    // so made-up paths add no series of their own.
    ASSERT_EQ(status_of(get("/nothing-here")), 404);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(status_of(post("/completeTask", R"({"uid": 1, "tid": 1, "time": "t", "pointsGained": 5})",
                                 "Content-Type: application/json\r\n")),
                  200);
    // Written straight to the table while the service runs: the second scrape must show 7 and 2,
    // so these totals come from the database and not from counters in the process.
    run_sql(wd.db_file(), "INSERT INTO reminder_totals VALUES ('sent', 7), ('failed', 2)");

    const std::string second = body_of(admin_get("/metrics"));
    const parsed after = parse_exposition(second);
    ASSERT_EQ(after.error, "") << second;
    // Gives how far a sample rose between the scrapes. One missing from the first counts as 0
    // there, since a labelled series may first appear with its first request: absent, then 3,
    // gives 3. One missing from the second fails the test and prints that scrape.
    const auto moved = [&](const std::string& sample) {
        const auto was = before.values.find(sample);
        const auto now = after.values.find(sample);
        EXPECT_NE(now, after.values.end()) << sample << "\n" << second;
        return (now == after.values.end() ? 0 : now->second) - (was == before.values.end() ? 0 : was->second);
    };
    // Labels are sorted by name in the keys, so this pair can follow either code or le, both of
    // which sort before method.
    const std::string tasks = "method=\"GET\",route=\"/getTasks\"";
    EXPECT_EQ(moved("tally_http_requests_total{code=\"200\"," + tasks + "}"), 3);
    EXPECT_EQ(moved("tally_http_requests_total{code=\"404\",method=\"any\",route=\"unknown\"}"), 1);
    EXPECT_EQ(moved("tally_http_requests_total{code=\"200\",method=\"POST\",route=\"/completeTask\"}"), 2);
    EXPECT_EQ(moved("tally_http_request_duration_seconds_count{" + tasks + "}"), 3);
    // Histogram buckets are cumulative, so the +Inf bucket must equal the count of 3.
    EXPECT_EQ(moved("tally_http_request_duration_seconds_bucket{le=\"+Inf\"," + tasks + "}"), 3);
    EXPECT_GT(moved("tally_http_request_duration_seconds_sum{" + tasks + "}"), 0);
    // Each post waits for its reply before the next is sent, so two completions make two batches
    // of one write: count 2, sum 2, and both in the bucket up to 1.
    EXPECT_EQ(moved("tally_store_write_batch_size_count{}"), 2) << "one completion after the other: a batch each";
    EXPECT_EQ(moved("tally_store_write_batch_size_sum{}"), 2);
    EXPECT_EQ(moved("tally_store_write_batch_size_bucket{le=\"1\"}"), 2);
    EXPECT_GE(after.values.at("tally_http_connections_open{}"), 1) << "the scrape's own";
    EXPECT_EQ(after.values.at("tally_http_connections_refused_total{}"), 0);
    EXPECT_EQ(after.values.at("tally_store_writes_failed_total{}"), 0);
    EXPECT_EQ(after.values.at("tally_reminders_sent_total{}"), 7);
    EXPECT_EQ(after.values.at("tally_reminders_failed_total{}"), 2);
    EXPECT_EQ(after.types.at("tally_http_requests_total{code=\"200\"," + tasks + "}"), "counter");
    // The script prints the type of the family, so a _count sample is listed as a histogram.
    EXPECT_EQ(after.types.at("tally_http_request_duration_seconds_count{" + tasks + "}"), "histogram");
    EXPECT_EQ(after.types.at("tally_http_connections_open{}"), "gauge");
    EXPECT_FALSE(after.values.contains("tally_sessions{}")) << "without sessions there are none to count";

    // the store's failures count too: a table gone makes the next completion's write fail
    run_sql(wd.db_file(), "DROP TABLE history");
    // A completion that could not be stored is answered 304, and the failure counter, 0 in the
    // scrape above, must then read 1.
    EXPECT_EQ(status_of(post("/completeTask", R"({"uid": 1, "tid": 1, "time": "t", "pointsGained": 5})",
                             "Content-Type: application/json\r\n")),
              304);
    EXPECT_EQ(parse_exposition(body_of(admin_get("/metrics"))).values.at("tally_store_writes_failed_total{}"), 1);
    // the request log has the service's requests and none of the listener's
    EXPECT_EQ(svc.out().find("/metrics"), std::string::npos);
}

// An admin address that another holds stops the start as listening does: exit status 1, one line.
TEST(AdminListener, AnAddressThatCannotBeBoundEndsTheProcess) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(admin_port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    workdir wd;
    service::options o = with_admin_listener();
    // This process ends without opening its port, so there is no listening to wait for.
    o.wait = false;
    service svc(wd.dir.path(), o);
    EXPECT_EQ(svc.wait_exit(std::chrono::seconds(5)), 1);
    // Comparing the whole of standard error also proves that nothing else was printed.
    EXPECT_EQ(svc.err(), "tally: TALLY_ADMIN_LISTEN: listen tcp 127.0.0.1:8081: bind: address already in use\n");
    EXPECT_FALSE(connection().connected()) << "the service's own port was never opened";
    ::close(holder);
}

// systemd's side of Type=notify: READY=1 once the service's port takes connections, then WATCHDOG=1
// every half of WATCHDOG_USEC while the listener answers.
TEST(AdminListener, ReadyOnceListeningThenWatchdogPings) {
    temp_dir sockets;
    const std::string path = (sockets.path() / "notify").string();
    // A datagram socket keeps message boundaries, so each recv gives exactly one notice and can be
    // compared whole.
    const int receiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // sun_path has a fixed size. The strict comparison leaves room for the terminating null that
    // the copy below takes along with its + 1.
    ASSERT_LT(path.size(), sizeof where.sun_path);
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    // Bound before the service starts, so that the socket is there when the first notice is sent.
    ASSERT_EQ(::bind(receiver, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    // Bounds each recv, so a service that sends nothing fails the test instead of hanging it.
    const timeval wait_at_most{10, 0};
    ASSERT_EQ(::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait_at_most, sizeof wait_at_most), 0);

    workdir wd;
    service::options o;
    // Readiness is to be learned from the notice itself, not from waiting on the port.
    o.wait = false;
    // 200000 microseconds are 200 ms, so a ping is due every 100 ms and the three below take about
    // 0.3 s. The assignment leaves TALLY_ADMIN_LISTEN out: the notices must come without the admin
    // listener.
    o.env = {{"NOTIFY_SOCKET", path}, {"WATCHDOG_USEC", "200000"}};
    service svc(wd.dir.path(), o);
    // Gives the next notice, or a readable text when recv fails, so a timeout shows up in the
    // failed comparison.
    const auto next = [&] {
        char text[256];
        const ssize_t n = ::recv(receiver, text, sizeof text, 0);
        return n < 0 ? std::string("(nothing within 10 s)") : std::string(text, static_cast<std::size_t>(n));
    };
    EXPECT_EQ(next(), "READY=1");
    // Connects at once, with no retry: a READY=1 sent before the port was open could fail here.
    EXPECT_TRUE(connection().connected()) << "ready means listening";
    for (int ping = 0; ping < 3; ++ping) EXPECT_EQ(next(), "WATCHDOG=1") << ping;
    // the probe's connections leave no request behind
    EXPECT_EQ(svc.out(), "");
    ::close(receiver);
}

}  // namespace
}  // namespace tally::testing
