// tally-admin remind against real receivers: an HTTP server on the loopback (a socket of the test's
// own, which answers 200, or what the paths of `receiver` name), the same server speaking TLS with
// certificates made for the test and trusted only through the reminders file that names their
// authority, and a sendmail stand-in that keeps its arguments and its input. The requests are checked
// byte for byte where the reminder fixes them; a target that fails is reported, tried twice, and
// does not stop the others; the exit status says so; a second run on the same day sends only what is
// new.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "tests/admin/admin_fixture.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// One request as the server read it: the request line, the headers as sent, and the body.
struct seen_request {
    std::string line;
    std::vector<std::string> headers;
    std::string body;
};

// Certificates made for the test, trusted only where a test names them: an authority, a server
// certificate it signed for 127.0.0.1, one it signed for another name, and one that signed itself.
class test_certificates {
public:
    test_certificates() {
        const std::string script =
            "set -e\n"
            "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out \"$1\" 2>/dev/null; }\n"
            "key ca.key; key server.key\n"
            "openssl req -x509 -key ca.key -days 2 -subj '/CN=Tally test authority' -out ca.pem "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign\n"
            "sign() { openssl req -new -key server.key -subj \"/CN=$1\" -out $2.csr; "
            "printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\n' \"$3\" > $2.ext; "
            "openssl x509 -req -in $2.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $2.ext -out $2.pem "
            "2>/dev/null; }\n"
            "sign 127.0.0.1 right IP:127.0.0.1\n"
            "sign other.example other DNS:other.example\n"
            "openssl req -x509 -key server.key -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
            "-out self.pem\n";
        made_ = run_program({"sh", "-c", script}, dir_.path());
    }
    const program_result& made() const { return made_; }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

private:
    temp_dir dir_;
    program_result made_;
};

// A server on the loopback that answers each request after reading it whole: 200, or for the paths
// below what they name. With a certificate it speaks TLS (and a client that refuses the certificate
// leaves no request).
//   /fail        500
//   /moved-away  307 to the same port by another host name (localhost)
//   /moved-here  307 to /hook on the same server
//   /big         200 with 32 MiB of body, noting whether the client stopped reading before its end
class receiver {
public:
    struct tls_files {
        std::filesystem::path certificate, key;
    };

    explicit receiver(std::optional<tls_files> tls = std::nullopt) : tls_(std::move(tls)) {
        std::signal(SIGPIPE, SIG_IGN);  // a client that stops reading /big
        if (tls_) {
            context_.use_certificate_chain_file(tls_->certificate.string());
            context_.use_private_key_file(tls_->key.string(), asio::ssl::context::pem);
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~receiver() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string host() const { return std::string(tls_ ? "https://" : "") + "127.0.0.1:" + std::to_string(port_); }
    std::vector<seen_request> requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool big_answer_cut_short() const { return cut_short_; }

private:
    template <typename Stream>
    void answer(Stream& stream) {
        boost::system::error_code ec;
        asio::streambuf data;
        const std::size_t head = asio::read_until(stream, data, "\r\n\r\n", ec);
        if (ec) return;
        std::string text(asio::buffers_begin(data.data()), asio::buffers_end(data.data()));
        std::size_t length = 0;
        const auto at = text.find("Content-Length: ");
        if (at != std::string::npos && at < head) length = std::stoul(text.substr(at + 16));
        if (text.size() < head + length) asio::read(stream, data, asio::transfer_exactly(head + length - text.size()), ec);
        text.assign(asio::buffers_begin(data.data()), asio::buffers_end(data.data()));
        seen_request request;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos && end + 2 <= head; start = end + 2) {
            if (end == start) break;
            if (request.line.empty()) request.line = text.substr(start, end - start);
            else request.headers.push_back(text.substr(start, end - start));
        }
        request.body = text.substr(head);
        const std::string path = request.line.substr(5, request.line.find(' ', 5) - 5);
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        if (path == "/fail") reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (path == "/moved-away")
            reply = "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + std::string(tls_ ? "https" : "http") + "://localhost:" +
                    std::to_string(port_) + "/hook\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (path == "/moved-here")
            reply = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /hook\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(request));
        }
        if (path == "/big") {
            constexpr std::size_t big = 32 << 20;
            asio::write(stream, asio::buffer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n"), ec);
            const std::string chunk(64 << 10, 'x');
            for (std::size_t sent = 0; !ec && sent < big; sent += chunk.size()) asio::write(stream, asio::buffer(chunk), ec);
            cut_short_ = static_cast<bool>(ec);
            return;
        }
        asio::write(stream, asio::buffer(reply), ec);
    }

    void serve() {
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            asio::ip::tcp::socket socket(io_);
            socket.assign(asio::ip::tcp::v4(), client);
            boost::system::error_code ec;
            if (!tls_) {
                answer(socket);
                socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
                continue;
            }
            asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, context_);
            if (stream.handshake(asio::ssl::stream_base::server, ec)) continue;  // the client refused us
            answer(stream);
            stream.shutdown(ec);
        }
    }

    std::optional<tls_files> tls_;
    asio::io_context io_;
    asio::ssl::context context_{asio::ssl::context::tls_server};
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_short_{false};
    std::mutex mutex_;
    std::vector<seen_request> seen_;
    std::thread thread_;
};

std::string days_ago_text(int days) {
    const std::time_t then = std::time(nullptr) - days * 86400;
    std::tm utc{};
    gmtime_r(&then, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

class Remind : public admin_test {
protected:
    void SetUp() override {
        ASSERT_EQ(admin({"init"}).status, 0);
        // Dishes every day, last done by bob two days ago: a day overdue and bob's turn, as nobody else
        // does them. The bins every week and never done: due today and nobody's turn, so everyone
        // named in the file hears of them. The reward and the task taken back are due for nobody.
        run_sql(db_file(),
                "INSERT INTO users VALUES (1, 'alice', 'x', 'admin'), (2, 'bob', 'x', 'member'), (3, 'carol', 'x', 'member');"
                "INSERT INTO activities VALUES (1, 'Dishes', 10), (2, 'Bins \"out\"', 5), (3, 'Movie night', -50), (4, 'Car', 20);"
                "INSERT INTO schedules (tid, days) VALUES (1, 1), (2, 7), (3, 1), (4, 1);"
                "INSERT INTO history VALUES (2, 1, '" + days_ago_text(2) + "', 10);"
                "INSERT INTO history VALUES (2, 1, '" + days_ago_text(3) + "', 10);"
                // carol did the car five days ago, and today, but took that back: four days overdue
                "INSERT INTO history VALUES (3, 4, '" + days_ago_text(5) + "', 20);"
                "INSERT INTO history VALUES (3, 4, '" + days_ago_text(0) + "', 20);"
                "INSERT INTO history VALUES (3, 4, '" + days_ago_text(0) + "', -20);");
        write_file(work.path() / "webhook-token", "s3cret-webhook-token\n");
        write_file(work.path() / "sendmail", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\ncat >> \"$0.mail\"\nexit 0\n");
        fs::permissions(work.path() / "sendmail", fs::perms::owner_all);
    }

    program_result remind(const std::string& settings) {
        write_file(work.path() / "database" / "reminders.conf", settings);
        return run_program({admin_binary().string(), "remind"}, work.path(), "", {{"TZ", "UTC"}});
    }

    receiver server;
};

TEST_F(Remind, EachPersonHearsWhatIsTheirsAtEveryPlaceAndAFailingOneIsToldAndTriedTwice) {
    const std::string sendmail = (work.path() / "sendmail").string();
    const program_result got = remind(
        "# the household's places\n"
        "page http://tally.home.arpa/\n"
        "sendmail " + sendmail + "\n"
        "mail-from chores@tally.home.arpa\n"
        "webhook-token-file " + (work.path() / "webhook-token").string() + "\n"
        "webhook " + server.url("/hook?key=abc") + " bob\n"
        "push " + server.url("/chores-bob") + " bob\n"
        "mail alice@example.org alice\n"
        "push " + server.url("/fail") + " carol\n"
        "mail carol@example.org carol\n");
    EXPECT_EQ(got.status, 1) << got.err;
    const std::string host = "127.0.0.1:" + server.url("").substr(17);
    EXPECT_EQ(got.out,
              "sent alice's reminder (1 task) by mail to alice@example.org\n"
              "sent bob's reminder (2 tasks) by webhook to " + host + "\n"
              "sent bob's reminder (2 tasks) by push to " + host + "\n"
              "sent carol's reminder (2 tasks) by mail to carol@example.org\n");
    EXPECT_EQ(got.err,
              "tally-admin: could not send carol's reminder (2 tasks) by push to " + host +
              " (tried twice): the server answered 500\n"
              "tally-admin: 1 of 5 reminders could not be sent\n");
    EXPECT_EQ(got.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(got.err.find("s3cret"), std::string::npos);
    // the running totals that the service's /metrics shows
    EXPECT_EQ(rows("SELECT outcome || '=' || total FROM reminder_totals ORDER BY outcome"),
              (std::vector<std::string>{"failed=1", "sent=4"}));

    const std::vector<seen_request> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::string bob_body = "Dishes: 1 day overdue\nBins \"out\": due today\nhttp://tally.home.arpa/\n";
    EXPECT_EQ(requests[0].line, "POST /hook?key=abc HTTP/1.1");
    EXPECT_EQ(requests[0].headers, (std::vector<std::string>{
        "Host: " + host, "User-Agent: tally-admin", "Content-Type: application/json",
        "Authorization: Bearer s3cret-webhook-token", "Content-Length: " + std::to_string(requests[0].body.size())}));
    EXPECT_EQ(requests[0].body,
              "{\"user\": \"bob\", \"uid\": 2, \"title\": \"Tally: 2 tasks due\", \"message\": "
              "\"Dishes: 1 day overdue\\nBins \\\"out\\\": due today\\nhttp://tally.home.arpa/\\n\", "
              "\"url\": \"http://tally.home.arpa/\", \"due\": [{\"tid\": 1, \"task\": \"Dishes\", \"state\": \"overdue\", "
              "\"late\": 1}, {\"tid\": 2, \"task\": \"Bins \\\"out\\\"\", \"state\": \"due\", \"late\": 0}]}");
    EXPECT_EQ(requests[1].line, "POST /chores-bob HTTP/1.1");
    EXPECT_EQ(requests[1].headers, (std::vector<std::string>{
        "Host: " + host, "User-Agent: tally-admin", "Content-Type: text/plain; charset=utf-8", "Title: Tally: 2 tasks due",
        "Click: http://tally.home.arpa/", "Content-Length: " + std::to_string(bob_body.size())}));
    EXPECT_EQ(requests[1].body, bob_body);
    // carol's push: the first try and the one after it
    EXPECT_EQ(requests[2].line, "POST /fail HTTP/1.1");
    EXPECT_EQ(requests[3].line, "POST /fail HTTP/1.1");
    EXPECT_EQ(requests[3].body, "Car: 4 days overdue\nBins \"out\": due today\nhttp://tally.home.arpa/\n");

    EXPECT_EQ(read_file(work.path() / "sendmail.args"), "-oi\n--\nalice@example.org\n-oi\n--\ncarol@example.org\n");
    // each mail says who sent it and when (the run's moment, in the machine's zone: UTC here)
    const std::regex date_line("Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000\n");
    const std::string mails = std::regex_replace(read_file(work.path() / "sendmail.mail"), date_line, "Date: (now)\n");
    EXPECT_EQ(mails,
              "From: chores@tally.home.arpa\nTo: alice@example.org\nDate: (now)\nSubject: Tally: 1 task due\nMIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nBins \"out\": due today\nhttp://tally.home.arpa/\n"
              "From: chores@tally.home.arpa\nTo: carol@example.org\nDate: (now)\nSubject: Tally: 2 tasks due\nMIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nCar: 4 days overdue\nBins \"out\": due today\n"
              "http://tally.home.arpa/\n");
}

// What the household set on the page decides whose task it is: Dishes are alice's alone (bob did them
// last), the bins a rotation of carol's and bob's that neither did yet (carol's first, and no longer
// everyone's), and the car retired (nobody's, though overdue).
TEST_F(Remind, TheHouseholdsSettingsSayWhoseTaskItIs) {
    run_sql(db_file(), "INSERT INTO task_settings (tid, assign) VALUES (1, 'person'), (2, 'rotation');"
                       "INSERT INTO task_settings (tid, retired) VALUES (4, 1700000000);"
                       "INSERT INTO task_people VALUES (1, 0, 1), (2, 0, 3), (2, 1, 2);");
    const program_result got = remind("webhook " + server.url("/alice") + " alice\nwebhook " + server.url("/bob") +
                                      " bob\nwebhook " + server.url("/carol") + " carol\n");
    ASSERT_EQ(got.status, 0) << got.err;
    const std::string host = server.host();
    EXPECT_EQ(got.out, "sent alice's reminder (1 task) by webhook to " + host + "\nsent carol's reminder (1 task) by webhook to " +
                           host + "\n");
    const std::vector<seen_request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].body.find("\"due\": [{\"tid\": 1, \"task\": \"Dishes\""), std::string::npos) << seen[0].body;
    EXPECT_NE(seen[1].body.find("\"due\": [{\"tid\": 2, \"task\": \"Bins"), std::string::npos) << seen[1].body;

    // carol takes the bins out, then bob: the rotation comes round to carol again
    run_sql(db_file(), "UPDATE schedules SET days = 1 WHERE tid = 2; INSERT INTO history VALUES (3, 2, '" + days_ago_text(2) +
                           "', 5); INSERT INTO history VALUES (2, 2, '" + days_ago_text(1) + "', 5);");
    const program_result after = run_program({admin_binary().string(), "remind", "--again"}, work.path(), "", {{"TZ", "UTC"}});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_NE(after.out.find("sent carol's reminder (1 task)"), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find("bob's"), std::string::npos) << after.out;
}

TEST_F(Remind, AllDeliveredIsStatusZeroAndNothingDueSaysSo) {
    const program_result all = remind("webhook " + server.url("/hook") + " bob\n");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(server.requests().size(), 1u);
    run_sql(db_file(), "UPDATE schedules SET days = NULL;");
    const program_result none = remind("webhook " + server.url("/hook") + " bob\n");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "nothing is due today\n");
}

TEST_F(Remind, AStoppedServerAndAFailingSendmailAreFailuresOfTheirOwn) {
    write_file(work.path() / "sendmail", "#!/bin/sh\ncat > /dev/null\nexit 75\n");
    const program_result got = remind("sendmail " + (work.path() / "sendmail").string() + "\n"
                                      "webhook http://127.0.0.1:1/hook bob\n"
                                      "mail bob@example.org bob\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("could not send bob's reminder (2 tasks) by webhook to 127.0.0.1:1 (tried twice): Failed to "
                           "connect to 127.0.0.1 port 1 "),
              std::string::npos) << got.err;
    EXPECT_NE(got.err.find("could not send bob's reminder (2 tasks) by mail to bob@example.org (tried twice): " +
                           (work.path() / "sendmail").string() + " exited with status 75\n"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("2 of 2 reminders could not be sent"), std::string::npos) << got.err;
}

TEST_F(Remind, AFileThatIsWrongIsRefusedByItsLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"# fine\nmail -oX@evil bob\n", "reminders.conf:2: not a mail address: -oX@evil"},
        // a control character would start a header line of its own
        {"mail-from a@b\x0b" "Bcc:x@y\n", "reminders.conf:1: not a mail address: a@b\x0b" "Bcc:x@y"},
        {"mail-from -f@evil\n", "reminders.conf:1: not a mail address: -f@evil"},
        {"push http://127.0.0.1:9/x\n", "reminders.conf:1: push http://127.0.0.1:9/x names nobody: the user's name follows the address"},
        {"webhook-token-file /nonexistent/token\n", "reminders.conf:1: cannot read the token file /nonexistent/token"},
        {"colour blue\n", "reminders.conf:1: unknown setting colour"},
        {"webhook http://user:pw@127.0.0.1/x bob\n",
         "reminders.conf:1: a user and password in the address: put a token in a token file instead"},
        {"webhook ftp://127.0.0.1/x bob\n", "reminders.conf:1: not an http:// or https:// address"},
        {"webhook https://127.0.0.1:99999/x bob\n", "reminders.conf:1: a bad port"},
        {"push format=pushover https://127.0.0.1/x bob\n", "reminders.conf:1: unknown format pushover (push takes format=ntfy or gotify)"},
        {"chat format=matrix https://127.0.0.1/x bob\n",
         "reminders.conf:1: unknown format matrix (chat takes format=slack, discord or telegram)"},
        {"webhook colour=blue https://127.0.0.1/x bob\n", "reminders.conf:1: unknown option colour= (webhook takes format= and token-file=)"},
        {"chat format=telegram https://127.0.0.1 bob\n", "reminders.conf:1: format=telegram needs chat=ID, the chat to write to"},
        {"chat chat=5 https://127.0.0.1/x bob\n", "reminders.conf:1: chat= goes with format=telegram only"},
        {"chat token-file=/nonexistent https://127.0.0.1/x bob\n", "reminders.conf:1: cannot read the token file /nonexistent"},
        {"ca-file /nonexistent/ca.pem\n", "reminders.conf:1: cannot read the authorities file /nonexistent/ca.pem"},
        // a name that no user has would never be reminded: the line is named, nothing is sent
        {"webhook " + server.url("/hook") + " bob\nwebhook " + server.url("/hook") + " Bob\n",
         "reminders.conf:2: no user is named \"Bob\" (tally-admin list-users shows them)"},
    };
    for (const auto& [settings, why] : cases) {
        const program_result got = remind(settings);
        EXPECT_EQ(got.status, 1) << settings;
        EXPECT_EQ(got.err, "tally-admin: database/" + why + "\n") << settings;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Remind, ASecondRunOnTheSameDaySendsOnlyWhatIsNew) {
    const std::string settings = "webhook " + server.url("/bob") + " bob\nmail bob@example.org bob\nsendmail " +
                                 (work.path() / "sendmail").string() + "\n";
    ASSERT_EQ(remind(settings).status, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    const program_result again = remind(settings);
    EXPECT_EQ(again.status, 0) << again.err;
    const std::string host = server.host();
    const std::string carol = "carol has 1 task due and no place to be reminded in database/reminders.conf\n";
    EXPECT_EQ(again.out, "bob's reminder by webhook to " + host + " was sent today already (--again sends it again)\n"
                         "bob's reminder by mail to bob@example.org was sent today already (--again sends it again)\n" + carol);
    EXPECT_EQ(server.requests().size(), 1u) << "nothing new, nothing sent";
    // the record keeps hashes of the targets, never their addresses
    EXPECT_EQ(rows("SELECT count(*) FROM reminders_sent WHERE target LIKE '%127.0.0.1%' OR target LIKE '%@%'"),
              std::vector<std::string>{"0"});

    // the plants, every day and last watered by bob three days ago, are his too now: the next run
    // tells him of the plants alone
    run_sql(db_file(), "INSERT INTO activities VALUES (5, 'Plants', 2); INSERT INTO schedules (tid, days) VALUES (5, 1);"
                       "INSERT INTO history VALUES (2, 5, '" + days_ago_text(3) + "', 2);");
    const program_result news = remind(settings);
    EXPECT_EQ(news.status, 0) << news.err;
    EXPECT_EQ(news.out, "sent bob's reminder (1 task) by webhook to " + host + "\nsent bob's reminder (1 task) by mail to bob@example.org\n" + carol);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(server.requests()[1].body.find("\"due\": [{\"tid\": 5, \"task\": \"Plants\", \"state\": \"overdue\", \"late\": 2}]"),
              std::string::npos)
        << server.requests()[1].body;
    EXPECT_EQ(server.requests()[1].body.find("Dishes"), std::string::npos);

    const program_result forced = run_program({admin_binary().string(), "remind", "--again"}, work.path(), "", {{"TZ", "UTC"}});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "sent bob's reminder (3 tasks) by webhook to " + host + "\nsent bob's reminder (3 tasks) by mail to bob@example.org\n" + carol);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(rows("SELECT outcome || '=' || total FROM reminder_totals"), std::vector<std::string>{"sent=6"})
        << "what a run found sent already is not counted again";
    EXPECT_EQ(admin({"--again", "list-users"}).err, "tally-admin: --again goes with remind only (tally-admin --help shows the commands)\n");
}

TEST_F(Remind, EachFormatHasItsShapeAndEachTargetItsToken) {
    write_file(work.path() / "token-a", "token-of-a\n");
    write_file(work.path() / "bot-token", "123:abc\n");
    const program_result got = remind(
        "page https://tally.home.arpa/\n"
        "push-token-file " + (work.path() / "webhook-token").string() + "\n"
        "push format=gotify token-file=" + (work.path() / "token-a").string() + " " + server.url("/message") + " carol\n"
        "chat " + server.url("/slack") + " carol\n"
        "chat format=discord " + server.url("/discord") + " carol\n"
        "chat format=telegram chat=-1001 token-file=" + (work.path() / "bot-token").string() + " " + server.url("/") + " carol\n"
        "push " + server.url("/carol") + " carol\n");
    ASSERT_EQ(got.status, 0) << got.err;
    const std::vector<seen_request> seen = server.requests();
    ASSERT_EQ(seen.size(), 5u);
    const std::string json_text = "Tally: 2 tasks due\\nCar: 4 days overdue\\nBins \\\"out\\\": due today\\nhttps://tally.home.arpa/";
    const struct {
        std::string line, header, body;
    } want[] = {
        {"POST /message HTTP/1.1", "Authorization: Bearer token-of-a",
         "{\"title\": \"Tally: 2 tasks due\", \"message\": \"Car: 4 days overdue\\nBins \\\"out\\\": due today\\n"
         "https://tally.home.arpa/\\n\", \"priority\": 5, \"extras\": {\"client::notification\": {\"click\": {\"url\": "
         "\"https://tally.home.arpa/\"}}}}"},
        {"POST /slack HTTP/1.1", "Content-Type: application/json", "{\"text\": \"" + json_text + "\"}"},
        {"POST /discord HTTP/1.1", "Content-Type: application/json",
         "{\"content\": \"" + json_text + "\", \"allowed_mentions\": {\"parse\": []}}"},
        // the bot's token goes in the path the API takes it in, not in a header
        {"POST /bot123:abc/sendMessage HTTP/1.1", "Content-Type: application/json",
         "{\"chat_id\": \"-1001\", \"text\": \"" + json_text + "\"}"},
        {"POST /carol HTTP/1.1", "Authorization: Bearer s3cret-webhook-token",
         "Car: 4 days overdue\nBins \"out\": due today\nhttps://tally.home.arpa/\n"},
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(seen[i].line, want[i].line);
        EXPECT_NE(std::find(seen[i].headers.begin(), seen[i].headers.end(), want[i].header), seen[i].headers.end())
            << want[i].line;
        EXPECT_EQ(seen[i].body, want[i].body) << want[i].line;
    }
    for (std::size_t i = 1; i < 4; ++i)
        for (const std::string& h : seen[i].headers) EXPECT_FALSE(h.starts_with("Authorization")) << seen[i].line;
    EXPECT_EQ(got.out.find("123:abc"), std::string::npos) << got.out;
    EXPECT_EQ(got.out.find("/slack"), std::string::npos) << "a chat service's URL is its key: only the host shows";
}

TEST_F(Remind, RedirectsAreFollowedToTheSameServerOnlyAndLongAnswersAreNotRead) {
    const program_result here = remind("webhook " + server.url("/moved-here") + " bob\n");
    EXPECT_EQ(here.status, 0) << here.err;
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].line, "POST /hook HTTP/1.1");
    EXPECT_EQ(server.requests()[1].body, server.requests()[0].body);

    const program_result away = remind("webhook token-file=" + (work.path() / "webhook-token").string() + " " +
                                       server.url("/moved-away") + " carol\n");
    EXPECT_EQ(away.status, 1);
    EXPECT_NE(away.err.find("(tried twice): the server answered 307, a redirect to localhost:" + server.host().substr(10) +
                            ", which is not followed: a token goes to the server the reminders file names only\n"),
              std::string::npos)
        << away.err;
    EXPECT_EQ(server.requests().size(), 4u) << "two tries, no redirect followed";

    // 32 MiB of answer: the status is read, and no more than 64 KiB of the body
    const program_result big = remind("webhook " + server.url("/big") + " carol\n");
    EXPECT_EQ(big.status, 0) << big.err;
    EXPECT_TRUE(server.big_answer_cut_short()) << "the whole answer was read";
}

// HTTPS with certificates made for the test: trusted through the reminders file's ca-file, never
// through the system's store, which has never heard of them.
class RemindOverHttps : public Remind {
protected:
    static void SetUpTestSuite() { certificates = new test_certificates(); }
    static void TearDownTestSuite() { delete certificates; }
    void SetUp() override {
        Remind::SetUp();
        ASSERT_EQ(certificates->made().status, 0) << certificates->made().err;
    }
    receiver::tls_files files(const std::string& certificate) {
        return {certificates->file(certificate), certificates->file("server.key")};
    }
    std::string trusting() { return "ca-file " + certificates->file("ca.pem").string() + "\n"; }

    static test_certificates* certificates;
};
test_certificates* RemindOverHttps::certificates = nullptr;

TEST_F(RemindOverHttps, DeliversToAServerWhoseCertificateChecks) {
    receiver secure(files("right.pem"));
    const program_result got =
        remind(trusting() + "webhook-token-file " + (work.path() / "webhook-token").string() + "\nwebhook " + secure.url("/hook") + " bob\n");
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "sent bob's reminder (2 tasks) by webhook to " + secure.host() +
                           "\ncarol has 1 task due and no place to be reminded in database/reminders.conf\n");
    const std::vector<seen_request> seen = secure.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line, "POST /hook HTTP/1.1");
    EXPECT_EQ(seen[0].headers, (std::vector<std::string>{
        "Host: " + secure.host().substr(8), "User-Agent: tally-admin", "Content-Type: application/json",
        "Authorization: Bearer s3cret-webhook-token", "Content-Length: " + std::to_string(seen[0].body.size())}));
    EXPECT_TRUE(seen[0].body.starts_with("{\"user\": \"bob\", \"uid\": 2, ")) << seen[0].body;
}

TEST_F(RemindOverHttps, RefusesACertificateThatDoesNotCheck) {
    receiver self_signed(files("self.pem"));
    receiver other_name(files("other.pem"));
    receiver untrusted(files("right.pem"));
    const struct {
        std::string settings;
        std::string why;
    } cases[] = {
        {trusting() + "webhook " + self_signed.url("/hook") + " bob\n", "SSL certificate problem: self-signed certificate"},
        {trusting() + "webhook " + other_name.url("/hook") + " bob\n",
         "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        // without the household's authority, the system's store knows no such certificate
        {"webhook " + untrusted.url("/hook") + " bob\n", "SSL certificate problem: unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        const program_result got = remind(c.settings);
        EXPECT_EQ(got.status, 1) << c.settings;
        EXPECT_NE(got.err.find("(tried twice): " + c.why + "\n"), std::string::npos) << got.err;
    }
    EXPECT_TRUE(self_signed.requests().empty());
    EXPECT_TRUE(other_name.requests().empty());
    EXPECT_TRUE(untrusted.requests().empty()) << "nothing, not even the token, went to a server that did not check";
}

}  // namespace
}  // namespace tally::testing
