/*
 * Checks the parts of a request's log line and then the line itself. The first tests cover the
 * latency text, the colours for statuses and methods, and the decision whether standard output
 * gets colour. The later ones pass log_entry values to format_log_line, mostly the entry from
 * get_tasks_entry with a few fields changed. Times are printed in local time, so those tests call
 * use_fixed_zone first. Colour reaches format_log_line as a flag, which keeps the line tests
 * independent of the terminal.
 */
#include "shell/log_line.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/colours.hpp"
#include "shell/latency_text.hpp"
#include "tests/support/fixed_zone.hpp"

namespace tally::shell {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

using tally::testing::fixed_time;
using tally::testing::use_fixed_zone;

TEST(LatencyText, EachUnitWithItsFraction) {
    const struct {
        nanoseconds d;
        const char* want;
    } cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {850ns, "850ns"},
        {999ns, "999ns"},
        {1us, "1\u00b5s"},
        {15300ns, "15.3\u00b5s"},
        {999999ns, "999.999\u00b5s"},
        {1ms, "1ms"},
        {1500us, "1.5ms"},
        {1234567ns, "1.234567ms"},
        {999999999ns, "999.999999ms"},
        {1s, "1s"},
        {2000123us, "2.000123s"},
        {2000000001ns, "2.000000001s"},
        {59s + 900ms, "59.9s"},
        {60s, "1m0s"},
        {75500ms, "1m15.5s"},
        {1h, "1h0m0s"},
        {1h + 1min + 1500ms, "1h1m1.5s"},
        {-850ns, "-850ns"},
        {-1500ms, "-1.5s"},
        {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
        // the most negative duration has no positive counterpart in 64 bits
        {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(latency_text(c.d), c.want) << c.d.count() << "ns";
}

// The rows sit on both sides of each boundary. The statuses tried below 200 and at 600 share the
// colour of 500.
TEST(Colours, StatusBands) {
    const struct {
        int status;
        std::string_view want;
    } cases[] = {
        {200, "\x1b[97;42m"}, {299, "\x1b[97;42m"}, {300, "\x1b[90;47m"}, {304, "\x1b[90;47m"},
        {399, "\x1b[90;47m"}, {400, "\x1b[90;43m"}, {404, "\x1b[90;43m"}, {499, "\x1b[90;43m"},
        {500, "\x1b[97;41m"}, {199, "\x1b[97;41m"}, {100, "\x1b[97;41m"}, {0, "\x1b[97;41m"},
        {600, "\x1b[97;41m"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_colour(c.status), c.want) << c.status;
}

// Methods match by exact case: "get" is treated like an unknown method and gets only the reset
// sequence.
TEST(Colours, Methods) {
    const struct {
        std::string_view method, want;
    } cases[] = {
        {"GET", "\x1b[97;44m"},    {"POST", "\x1b[97;46m"},  {"PUT", "\x1b[90;43m"},
        {"DELETE", "\x1b[97;41m"}, {"PATCH", "\x1b[97;42m"}, {"HEAD", "\x1b[97;45m"},
        {"OPTIONS", "\x1b[90;47m"}, {"get", "\x1b[0m"},      {"CONNECT", "\x1b[0m"},
        {"", "\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(method_colour(c.method), c.want) << c.method;
}

// Points standard output at a pseudo-terminal (or at /dev/null) for the life of the object.
class stdout_redirect {
public:
    // An early return leaves ok_ false; the destructor still runs and closes whatever was opened
    // by then.
    explicit stdout_redirect(bool terminal) {
        // Keeps a second descriptor for the real standard output, which dup2 below replaces and
        // the destructor puts back.
        saved_ = ::dup(STDOUT_FILENO);
        if (terminal) {
            // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the
            // test process.
            master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
            // The other end can be opened only after grantpt and unlockpt have succeeded on the
            // master.
            target_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        } else {
            target_ = ::open("/dev/null", O_WRONLY);
        }
        ok_ = target_ >= 0 && ::dup2(target_, STDOUT_FILENO) >= 0;
    }
    ~stdout_redirect() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        if (target_ >= 0) ::close(target_);
        if (master_ >= 0) ::close(master_);
    }
    bool ok() const { return ok_; }

private:
    // -1 marks a descriptor that was never opened, which the destructor must not close.
    int saved_ = -1, master_ = -1, target_ = -1;
    bool ok_ = false;
};

// Leaves TERM changed, so the caller has to restore it. An empty result means that the redirection
// could not be set up, which is different from "no colour".
std::optional<bool> colour_with(bool terminal, const char* term) {
    if (term) ::setenv("TERM", term, 1);
    else ::unsetenv("TERM");
    stdout_redirect r(terminal);
    if (!r.ok()) return std::nullopt;
    // The answer is computed while r still redirects; standard output is restored only as the
    // function returns.
    return stdout_wants_colour();
}

TEST(Colours, OnlyOnATerminalThatIsNotDumb) {
    const char* before = std::getenv("TERM");
    // A copy is needed because the setenv calls that follow may overwrite the text getenv pointed
    // to. Afterwards the pointer serves only to tell whether TERM was set.
    const std::string saved = before ? before : "";
    const auto restore = [&] {
        if (before) ::setenv("TERM", saved.c_str(), 1);
        else ::unsetenv("TERM");
    };
    const auto redirected = colour_with(false, "xterm-256color");
    ASSERT_TRUE(redirected.has_value());
    EXPECT_FALSE(*redirected) << "a log file must never get escape sequences";
    const struct {
        const char* term;
        bool want;
    } on_terminal[] = {
        {"xterm-256color", true},
        {nullptr, true},  // no TERM at all is not "dumb"
        {"dumb", false},
    };
    for (const auto& c : on_terminal) {
        const auto got = colour_with(true, c.term);
        // A machine without pseudo-terminals skips the rest instead of failing, with TERM put back
        // first.
        if (!got) {
            restore();
            GTEST_SKIP() << "no pseudo-terminal available here";
        }
        EXPECT_EQ(*got, c.want) << (c.term ? c.term : "(unset)");
    }
    restore();
}

// The fixed zone is nine hours ahead of UTC in the second case: 15:04:05 on 2 January becomes
// 00:04:05 on the 3rd.
TEST(LogTimeStamp, LocalTimeWithHyphen) {
    use_fixed_zone();
    EXPECT_EQ(log_time_stamp(fixed_time()), "2026/12/20 - 23:15:27");
    // single-digit fields are zero-padded; the zone's offset carries the date over midnight
    EXPECT_EQ(log_time_stamp(sys_days{2027y / 1 / 2} + 15h + 4min + 5s), "2027/01/03 - 00:04:05");
}

log_entry get_tasks_entry() {
    log_entry e;
    e.time = fixed_time();
    e.status = 200;
    e.latency = 1234567ns;
    e.client_address = "127.0.0.1";
    e.method = "GET";
    e.path = "/getTasks";
    return e;
}

// Latency is right-aligned in 13 columns and the address in 15: 1.234567ms has 10 characters and
// gets 3 blanks of padding. The method is left-aligned in 7, with two blanks after it.
TEST(LogLine, PlainGetTasks) {
    use_fixed_zone();
    EXPECT_EQ(format_log_line(get_tasks_entry(), false),
              "[TALLY] 2026/12/20 - 23:15:27 | 200 |    1.234567ms |       127.0.0.1 | GET      \"/getTasks\"\n");
}

// The escape sequences do not count towards the widths, so coloured and plain lines show the same
// columns. A changed status or method alters only its own colour.
TEST(LogLine, ColouredGetTasks) {
    use_fixed_zone();
    EXPECT_EQ(format_log_line(get_tasks_entry(), true),
              "[TALLY] 2026/12/20 - 23:15:27 |\x1b[97;42m 200 \x1b[0m|    1.234567ms |       127.0.0.1 "
              "|\x1b[97;44m GET     \x1b[0m \"/getTasks\"\n");
    log_entry e = get_tasks_entry();
    e.status = 404;
    e.method = "POST";
    EXPECT_EQ(format_log_line(e, true),
              "[TALLY] 2026/12/20 - 23:15:27 |\x1b[90;43m 404 \x1b[0m|    1.234567ms |       127.0.0.1 "
              "|\x1b[97;46m POST    \x1b[0m \"/getTasks\"\n");
}

// Everything after the client address's column, so the cases below can look at one field.
std::string fields(const log_entry& e) {
    // Cuts a prefix of fixed length, which works because the time stamp always has the same width.
    // What is left begins with the blank before the status.
    const std::string line = format_log_line(e, false);
    return line.substr(std::string("[TALLY] 2026/12/20 - 23:15:27 |").size());
}

TEST(LogLine, WidthsCountCharactersAndNeverCut) {
    use_fixed_zone();
    log_entry e = get_tasks_entry();
    e.latency = 15300ns;  // "15.3µs": 6 characters, 7 bytes
    EXPECT_EQ(fields(e), " 200 |        15.3\u00b5s |       127.0.0.1 | GET      \"/getTasks\"\n");

    // Values wider than their column push the rest to the right: the address has 28 characters for
    // 15 columns and is printed whole. The short status is padded to 3.
    e = get_tasks_entry();
    e.status = 7;
    e.client_address = "2001:db8:85a3::8a2e:370:7334";
    e.method = "PROPFIND";
    EXPECT_EQ(fields(e), "   7 |    1.234567ms | 2001:db8:85a3::8a2e:370:7334 | PROPFIND  \"/getTasks\"\n");

    // An empty address still fills its 15 columns with blanks, and letters outside ASCII stay
    // unescaped in the quoted path.
    e = get_tasks_entry();
    e.client_address = "";
    e.path = "/frontend/日本.html?q=é";
    EXPECT_EQ(fields(e), " 200 |    1.234567ms |                 | GET      \"/frontend/日本.html?q=é\"\n");
}

// The fraction is cut, not rounded: 75.5 seconds show as 1m15s. latency_text itself keeps it, as
// 1m15.5s.
TEST(LogLine, LatencyAboveAMinuteIsCutToSeconds) {
    use_fixed_zone();
    const struct {
        nanoseconds latency;
        const char* want;
    } cases[] = {
        {75500ms, "        1m15s"},
        {60s + 1ns, "         1m0s"},
        {60s, "         1m0s"},
        {59s + 999ms, "      59.999s"},  // not above a minute: kept exact
        {1500us, "        1.5ms"},
        {850ns, "        850ns"},
    };
    for (const auto& c : cases) {
        log_entry e = get_tasks_entry();
        e.latency = c.latency;
        // The status field with its separators, " 200 | ", takes 7 characters; the next 13 are the
        // latency column.
        EXPECT_EQ(fields(e).substr(7, 13), c.want) << c.latency.count();
    }
}

// Escaping the line feed and the quote keeps the path on one line and inside its quotes. Each
// error then gets a line of its own, numbered from 1.
TEST(LogLine, QuotedPathAndErrorLines) {
    use_fixed_zone();
    log_entry e = get_tasks_entry();
    e.path = "/a\nb\"c";
    e.plain_errors = {"write tcp 127.0.0.1:8080->127.0.0.1:5000: broken pipe", "second"};
    EXPECT_EQ(fields(e),
              " 200 |    1.234567ms |       127.0.0.1 | GET      \"/a\\nb\\\"c\"\n"
              "Error #01: write tcp 127.0.0.1:8080->127.0.0.1:5000: broken pipe\n"
              "Error #02: second\n");
    // numbering is two digits wide, not two digits long
    e.plain_errors.assign(100, "x");
    const std::string line = format_log_line(e, false);
    EXPECT_NE(line.find("\nError #09: x\nError #10: x\n"), std::string::npos);
    // Checking the end of the line also shows that nothing follows the last error.
    EXPECT_TRUE(line.ends_with("\nError #99: x\nError #100: x\n"));
}

}  // namespace
}  // namespace tally::shell
