// The system helpers: error texts, whole writes, whole reads and the local date and time.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/local_time.hpp"
#include "base/read_file.hpp"
#include "base/system_error.hpp"
#include "base/write_all.hpp"
#include "tests/support/fixed_zone.hpp"
#include "tests/support/temp_dir.hpp"

namespace tally::base {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(SystemErrorText, LowerCaseFirstLetter) {
    EXPECT_EQ(system_error_text(ENOENT), "no such file or directory");
    EXPECT_EQ(system_error_text(EACCES), "permission denied");
    EXPECT_EQ(system_error_text(EPIPE), "broken pipe");
    EXPECT_EQ(lower_first("Operation canceled"), "operation canceled");
    EXPECT_EQ(lower_first(""), "");
}

void ignore_signal(int) {}

// A pipe holds 64 KiB, so a megabyte written to it blocks until the reader drains it; signals
// arriving meanwhile (without SA_RESTART) cut the writes short or fail them with EINTR. Every byte
// must still arrive, in order.
TEST(WriteAll, SurvivesShortWritesAndInterruptingSignals) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: a blocked write returns early
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);

    std::string payload(1 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
    base::expected<void, int> result;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        result = write_all(fds[1], payload);
        done = true;
    });
    // interrupt the blocked writer a few times before anything is read, then read slowly, interrupting on
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(2ms);
        pthread_kill(writer.native_handle(), SIGUSR1);
    }
    std::string received;
    char buffer[8192];
    while (received.size() < payload.size()) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
        if (!done && received.size() % (64 * 1024) < sizeof buffer) pthread_kill(writer.native_handle(), SIGUSR1);
    }
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload);
}

TEST(WriteAll, GivesTheErrnoOfAFailedDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    auto r = write_all(fds[1], "nobody reads this");
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(fds[1]);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EPIPE);
    EXPECT_EQ(write_all(-1, "x").error(), EBADF);
    EXPECT_TRUE(write_all(-1, "").has_value());  // nothing to write touches no descriptor
}

TEST(ReadFile, TheWholeFileOrWhereItFailed) {
    tally::testing::temp_dir dir;
    const std::string path = (dir.path() / "big").string();
    std::string content(200'000, 'x');  // more than one read's buffer
    content += "end";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, content).has_value());
        ::close(fd);
    }
    auto whole = read_file(path);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, content);

    auto missing = read_file((dir.path() / "missing").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().failed_at, read_file_error::step::open);
    EXPECT_EQ(missing.error().errno_value, ENOENT);

    auto directory = read_file(dir.path().string());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().failed_at, read_file_error::step::read);
    EXPECT_EQ(directory.error().errno_value, EISDIR);
}

TEST(ReadPieces, AStretchInPiecesUntilItEndsOrTheTakerStops) {
    tally::testing::temp_dir dir;
    std::string content(100'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    {
        const int out = ::open((dir.path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        ASSERT_TRUE(write_all(out, content).has_value());
        ::close(out);
    }
    const int fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct row {
        std::uint64_t offset, length;
        std::size_t stop_after;  // pieces the taker accepts
        std::uint64_t handed;
        std::size_t pieces;
    } cases[] = {
        {0, 100'000, 99, 100'000, 4},  // 32 KiB at most each
        {1'000, 5'000, 99, 5'000, 1},
        {90'000, 20'000, 99, 10'000, 1},  // the file ends first
        {0, 100'000, 1, 32'768, 1},       // the taker stops
        {200'000, 10, 99, 0, 0},
        {0, 0, 99, 0, 0},
    };
    for (const row& r : cases) {
        std::string got;
        std::size_t pieces = 0;
        const std::uint64_t handed = read_pieces(fd, r.offset, r.length, [&](std::string_view piece) {
            EXPECT_LE(piece.size(), 32'768u);
            got.append(piece);
            return ++pieces < r.stop_after;
        });
        EXPECT_EQ(handed, r.handed) << r.offset << "+" << r.length;
        EXPECT_EQ(pieces, r.pieces) << r.offset << "+" << r.length;
        EXPECT_TRUE(got == content.substr(std::min<std::uint64_t>(r.offset, content.size()), r.handed))
            << r.offset << "+" << r.length;
    }
    ::close(fd);
}

TEST(LocalDateTime, LocalTimeWithTheGivenSeparator) {
    tally::testing::use_fixed_zone();
    const system_clock::time_point t = tally::testing::fixed_time();
    EXPECT_EQ(local_date_time(t), "2026/12/20 23:15:27");  // fractions are cut off, not rounded
    EXPECT_EQ(local_date_time(t, " - "), "2026/12/20 - 23:15:27");
    // single-digit fields are zero-padded; the zone's offset carries the date over midnight
    EXPECT_EQ(local_date_time(sys_days{2027y / 1 / 2} + 15h + 4min + 5s), "2027/01/03 00:04:05");
}

}  // namespace
}  // namespace tally::base
