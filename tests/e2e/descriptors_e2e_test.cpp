// Out of file descriptors, the service refuses the peers it has no room for at once (they see their
// connection closed), goes on serving the connections it holds, and takes new peers again as soon as
// descriptors come free. Such peers used to wait until their own timeouts, while standard error said
// "retrying in 1s" once a second.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/service.hpp"

namespace tally::testing {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string get_tasks = "GET /getTasks HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string no_tasks = "{\n    \"tasks\": null\n}";

// A new connection that makes one request: its reply, or empty when the service closed it.
struct attempt {
    std::unique_ptr<connection> conn = std::make_unique<connection>();
    std::string reply;
    clock_type::duration took{};

    attempt() {
        const auto start = clock_type::now();
        conn->send(get_tasks);
        reply = conn->read_reply();
        took = clock_type::now() - start;
    }
};

TEST(Descriptors, PeersPastTheLimitAreRefusedAtOnceAndServiceResumes) {
#if defined(__SANITIZE_ADDRESS__)
    // the sanitizer's runtime opens descriptors of its own, and reports errors that are not there in
    // a process that has none left
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    workdir wd;
    service::options o;
    o.descriptor_limits = {48, 48};
    service svc(wd.dir.path(), o);
    const auto start = clock_type::now();

    // connections, each after one request, until the service has no room for the next
    std::vector<std::unique_ptr<connection>> held;
    std::unique_ptr<attempt> refused;
    while (held.size() < 64) {
        auto a = std::make_unique<attempt>();
        if (a->reply.empty()) {
            refused = std::move(a);
            break;
        }
        ASSERT_EQ(body_of(a->reply), no_tasks) << a->reply;
        held.push_back(std::move(a->conn));
    }
    ASSERT_TRUE(refused) << "no connection was refused under a limit of 48 descriptors";
    EXPECT_GE(held.size(), 20u);
    EXPECT_LT(refused->took, 1s) << "the refused peer waited";
    for (int i = 0; i < 5; ++i) {
        attempt a;
        EXPECT_EQ(a.reply, "") << "attempt " << i << " past the limit was served";
        EXPECT_LT(a.took, 1s) << "attempt " << i << " past the limit waited";
    }

    // the connections it holds are served on
    for (std::size_t i = 0; i < held.size(); ++i) {
        held[i]->send(get_tasks);
        EXPECT_EQ(body_of(held[i]->read_reply()), no_tasks) << "held connection " << i;
    }

    // descriptors come free: new peers are served again
    held.resize(held.size() - 4);
    std::string served;
    for (auto until = clock_type::now() + 2s; served.empty() && clock_type::now() < until;) served = attempt().reply;
    EXPECT_EQ(body_of(served), no_tasks);

    // one line for the refusals, and never more than one a second
    const std::string err = svc.err();
    const std::regex refusal("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d http: Accept error: accept tcp 127\\.0\\.0\\.1:8080: "
                             "accept: too many open files; refused (1 connection|\\d+ connections since the last report)");
    std::istringstream lines(err);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, refusal)) << line;
    EXPECT_GE(count, 1u) << err;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - start).count();
    EXPECT_LE(count, static_cast<std::size_t>(seconds) + 1) << err;
}

// A soft limit below the hard one would refuse peers that the system allows (systemd's soft default is
// 1,024): the service raises it as it starts.
TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOne) {
    workdir wd;
    service::options o;
    o.descriptor_limits = {64, 4096};
    service svc(wd.dir.path(), o);
    const std::string limits = read_file("/proc/" + std::to_string(svc.pid()) + "/limits");
    EXPECT_TRUE(std::regex_search(limits, std::regex("Max open files +4096 +4096 +files"))) << limits;
}

}  // namespace
}  // namespace tally::testing
