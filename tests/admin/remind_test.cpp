// tally-admin remind against real receivers: an HTTP server on the loopback (a socket of the test's
// own, which answers 200, or 500 for the path /fail) and a sendmail stand-in that keeps its arguments
// and its input. The requests are checked byte for byte where the reminder fixes them; a target that
// fails is reported, tried twice, and does not stop the others; the exit status says so.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "tests/admin/admin_fixture.hpp"

namespace tally::testing {
namespace {

namespace fs = std::filesystem;

// One request as the server read it: the request line, the headers as sent, and the body.
struct seen_request {
    std::string line;
    std::vector<std::string> headers;
    std::string body;
};

class receiver {
public:
    receiver() {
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
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<seen_request> requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve() {
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string data;
            char buffer[4096];
            std::size_t head_end = std::string::npos, length = 0;
            for (;;) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                data.append(buffer, static_cast<std::size_t>(got));
                if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                    const auto at = data.find("Content-Length: ");
                    if (at != std::string::npos && at < head_end) length = std::stoul(data.substr(at + 16));
                }
                if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
            }
            seen_request request;
            std::size_t start = 0;
            for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos && end <= head_end; start = end + 2) {
                if (request.line.empty()) request.line = data.substr(start, end - start);
                else request.headers.push_back(data.substr(start, end - start));
            }
            if (head_end != std::string::npos) request.body = data.substr(head_end + 4);
            const bool fail = request.line.rfind("POST /fail ", 0) == 0;
            const std::string reply = fail ? "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                           : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(client, reply.data(), reply.size());
            ::close(client);
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(request));
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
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
                "INSERT INTO schedules VALUES (1, 1), (2, 7), (3, 1), (4, 1);"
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
    EXPECT_EQ(read_file(work.path() / "sendmail.mail"),
              "To: alice@example.org\nSubject: Tally: 1 task due\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
              "Content-Transfer-Encoding: 8bit\n\nBins \"out\": due today\nhttp://tally.home.arpa/\n"
              "To: carol@example.org\nSubject: Tally: 2 tasks due\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
              "Content-Transfer-Encoding: 8bit\n\nCar: 4 days overdue\nBins \"out\": due today\nhttp://tally.home.arpa/\n");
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
    EXPECT_NE(got.err.find("could not send bob's reminder (2 tasks) by webhook to 127.0.0.1:1 (tried twice): connecting: "),
              std::string::npos) << got.err;
    EXPECT_NE(got.err.find("could not send bob's reminder (2 tasks) by mail to bob@example.org (tried twice): " +
                           (work.path() / "sendmail").string() + " exited with status 75\n"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("2 of 2 reminders could not be sent"), std::string::npos) << got.err;
}

TEST_F(Remind, AFileThatIsWrongIsRefusedByItsLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"webhook https://push.example.org/x bob\n", "reminders.conf:1: https is not supported; give the server's plain http:// address on the household's network"},
        {"# fine\nmail -oX@evil bob\n", "reminders.conf:2: not a mail address: -oX@evil"},
        {"push http://127.0.0.1:9/x\n", "reminders.conf:1: push http://127.0.0.1:9/x names nobody: the user's name follows the address"},
        {"webhook-token-file /nonexistent/token\n", "reminders.conf:1: cannot read the token file /nonexistent/token"},
        {"colour blue\n", "reminders.conf:1: unknown setting colour"},
        {"webhook http://user:pw@127.0.0.1/x bob\n", "reminders.conf:1: a user and password in the address would travel in the clear"},
    };
    for (const auto& [settings, why] : cases) {
        const program_result got = remind(settings);
        EXPECT_EQ(got.status, 1) << settings;
        EXPECT_EQ(got.err, "tally-admin: database/" + why + "\n") << settings;
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tally::testing
