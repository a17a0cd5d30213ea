// TALLY_LISTEN's values: what each listens on, and why a bad one stops the start.

#include <gtest/gtest.h>

#include "shell/listen_address.hpp"

namespace tally::shell {
namespace {

TEST(ListenAddress, UnsetOrEmptyIsLocalhost8080) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        auto address = listen_address_from("TALLY_LISTEN", value);
        // Has to end the test on failure, since the lines below reach into the result.
        ASSERT_TRUE(address);
        EXPECT_EQ(address->host, "localhost");
        EXPECT_EQ(address->port, "8080");
        EXPECT_EQ(address->text(), "localhost:8080");
    }
}

// The host is stored without brackets, and text() puts them back for an IPv6 address, so that its
// last colon still marks the port. A host name's trailing dot is kept. The ports 1 and 65535 are
// the ends of the allowed range.
TEST(ListenAddress, HostsAndPortsItTakes) {
    const struct {
        const char* value;
        const char* host;
        // Held as text but rewritten from the parsed number, which is how "08080" becomes "8080".
        const char* port;
        const char* text;
    } cases[] = {
        {"localhost:8081", "localhost", "8081", "localhost:8081"},
        {"127.0.0.1:1", "127.0.0.1", "1", "127.0.0.1:1"},
        {"0.0.0.0:65535", "0.0.0.0", "65535", "0.0.0.0:65535"},
        {"tally.home.arpa.:80", "tally.home.arpa.", "80", "tally.home.arpa.:80"},
        {"[::1]:8080", "::1", "8080", "[::1]:8080"},
        {"[::]:8080", "::", "8080", "[::]:8080"},
        {"[fd00::7:1]:9000", "fd00::7:1", "9000", "[fd00::7:1]:9000"},
        {"localhost:08080", "localhost", "8080", "localhost:8080"},  // the number, as the resolver takes it
    };
    for (const auto& c : cases) {
        auto address = listen_address_from("TALLY_LISTEN", c.value);
        ASSERT_TRUE(address) << c.value << ": " << address.error();
        EXPECT_EQ(address->host, c.host) << c.value;
        EXPECT_EQ(address->port, c.port) << c.value;
        EXPECT_EQ(address->text(), c.text) << c.value;
    }
}

TEST(ListenAddress, ABadValueSaysWhatIsWrong) {
    // Pairs of the value and the end of the message expected for it; the part before that end is
    // built in the loop from the value itself.
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "there is no :PORT"},
        {"8080", "there is no :PORT"},
        {":8080", "the host is empty (0.0.0.0 is every IPv4 address, [::] every IPv6 one)"},
        {"localhost:", "the port must be a number from 1 to 65535"},
        {"localhost:0", "the port must be a number from 1 to 65535"},
        {"localhost:65536", "the port must be a number from 1 to 65535"},
        {"localhost:99999999999999999999", "the port must be a number from 1 to 65535"},
        {"localhost:-1", "the port must be a number from 1 to 65535"},
        {"localhost:+80", "the port must be a number from 1 to 65535"},
        {"localhost:80 ", "the port must be a number from 1 to 65535"},
        {"localhost:http", "the port must be a number from 1 to 65535"},
        {"::1:8080", "an IPv6 address goes in brackets, as in [::1]:8080"},
        {"[::1]8080", "an IPv6 address must end with ]"},
        {"[]:8080", "the host in brackets is no IPv6 address"},
        {"[127.0.0.1]:8080", "the host in brackets is no IPv6 address"},
        {"[fe80::1%lo]:8080", "the host in brackets is no IPv6 address"},
        {"two words:8080", "the host is no host name or IPv4 address"},
        {"-lead.example:8080", "the host is no host name or IPv4 address"},
        {"a..b:8080", "the host is no host name or IPv4 address"},
        {"http://localhost:8080", "the host is no host name or IPv4 address"},
    };
    for (const auto& [value, why] : cases) {
        auto address = listen_address_from("TALLY_LISTEN", value);
        // Comes before error() is read, which is allowed only on a failed result.
        ASSERT_FALSE(address) << value;
        EXPECT_EQ(address.error(), "tally: TALLY_LISTEN has the value \"" + std::string(value) +
                                       "\", which is no HOST:PORT: " + why);
    }
    // the value is quoted as the log quotes texts: a line feed in it cannot start another line
    auto quoted = listen_address_from("TALLY_LISTEN", "local\nhost:80");
    ASSERT_FALSE(quoted);
    // In this literal "\\n" is a backslash and the letter n, two characters, so the whole message
    // stays on one line.
    EXPECT_EQ(quoted.error(), "tally: TALLY_LISTEN has the value \"local\\nhost:80\", which is no HOST:PORT: the host is "
                              "no host name or IPv4 address");
}

}  // namespace
}  // namespace tally::shell
