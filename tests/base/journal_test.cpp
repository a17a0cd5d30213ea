// Standard error for the journal: which stream JOURNAL_STREAM names, and the form of its lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/journal.hpp"
#include "tests/support/temp_dir.hpp"

namespace tally::base {
namespace {

std::string device_and_inode(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(Journal, NamesOnlyTheStreamWhoseDeviceAndInodeItGives) {
    testing::temp_dir dir;
    const int journal = ::open((dir.path() / "journal").c_str(), O_WRONLY | O_CREAT, 0600);
    const int other = ::open((dir.path() / "other").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(journal, 0);
    ASSERT_GE(other, 0);
    const std::string named = device_and_inode(journal);
    EXPECT_TRUE(names_stream(named.c_str(), journal));
    // inherited by a child whose standard error went elsewhere: the variable names another file
    EXPECT_FALSE(names_stream(named.c_str(), other));
    const std::string device = named.substr(0, named.find(':'));
    for (const std::string& value : {std::string(), std::string(":"), device, device + ":", ":" + named.substr(named.find(':') + 1),
                                     named + "x", " " + named, named + ":1", device + ":-1", device + ":0x1"})
        EXPECT_FALSE(names_stream(value.c_str(), journal)) << value;
    EXPECT_FALSE(names_stream(nullptr, journal));
    EXPECT_FALSE(names_stream(named.c_str(), -1));
    ::close(journal);
    ::close(other);
}

TEST(Journal, EveryLineGetsThePriorityAndLosesColoursAndBlankLines) {
    struct {
        const char* entry;
        log_priority priority;
        const char* want;
    } cases[] = {
        {"2024/05/01 13:45:07 store: write failed\n", log_priority::warning, "<4>2024/05/01 13:45:07 store: write failed\n"},
        // a last line without its line feed still ends as a line
        {"no line feed", log_priority::error, "<3>no line feed\n"},
        // a recovery report: the blank lines before it go, the red and its reset too, and the request
        // dump's CR LF ends its lines as a line feed does
        {"\n\n\x1b[31m2024/05/01 [Recovery] failure:\nGET / HTTP/1.1\r\nHost: a\r\n\r\n\nno such table\ntrace.cpp:1 (0x1)\n\x1b[0m\n",
         log_priority::error,
         "<3>2024/05/01 [Recovery] failure:\n<3>GET / HTTP/1.1\n<3>Host: a\n<3>no such table\n<3>trace.cpp:1 (0x1)\n"},
        // every kind of control sequence of the log line's colours, and one left open at the end
        {"\x1b[97;42m 200 \x1b[0m|\x1b[90;43m", log_priority::warning, "<4> 200 |\n"},
        // a lone escape byte is no sequence: it stays (the texts it comes with are quoted already)
        {"a\x1b" "b\n", log_priority::warning, "<4>a\x1b" "b\n"},
        {"", log_priority::error, ""},
        {"\n\r\n\x1b[0m\n", log_priority::error, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(journal_form(c.entry, c.priority), c.want) << c.entry;
}

}  // namespace
}  // namespace tally::base
