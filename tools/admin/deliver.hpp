#pragma once
// Sending a reminder out: an HTTP or HTTPS POST to a webhook, a push server or a chat service, on
// libcurl, and a mail handed to the local sendmail. Each call blocks until it is done or gives up;
// one thread at a time.
//
// A POST checks an HTTPS server's certificate and name against the system's store of authorities
// (and the household's own authority, when the reminders file names one), gives up after the time
// allowed, reads at most 64 KiB of the answer, and follows a redirect only to the same scheme, host
// and port: a token sent to one server never goes on to another.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

using header_list = std::vector<std::pair<std::string, std::string>>;

// "http://host[:port]/path?query" or "https://..." in parts; a failure text for anything else (no user
// or password in it, no white space or control character).
struct web_address {
    std::string scheme;  // "http" or "https"
    std::string host;    // an IPv6 address without its brackets
    std::string port;    // 80 or 443 when the address names none
    std::string target = "/";  // the path and query
};
base::expected<web_address, admin_error> parse_web_address(const std::string& url);

// The address as a log may show it: the host and port, and https:// for HTTPS, never the path or query
// (a push topic or a chat service's key sits there).
std::string shown_address(const std::string& url);

struct post_limits {
    std::chrono::milliseconds time{10000};   // for the whole exchange, each redirect's included
    std::size_t answer_bytes = 64 * 1024;    // of each answer's body; the rest is not read
    int redirects = 3;                       // to the same scheme, host and port
};

// POSTs `body` with `headers` (and User-Agent, Content-Length) to `url`; a 2xx answer is success; any
// other answer, a refused connection, a certificate that does not check, a redirect elsewhere, or no
// answer in time a failure that says which. `ca_file`, when not empty, names a file of authorities
// (PEM) that are trusted beside the system's.
done http_post(const std::string& url, const header_list& headers, const std::string& body, const std::string& ca_file,
               const post_limits& limits = {});

// Hands `message` (headers, a blank line, the text) to `sendmail` as "sendmail -oi -- ADDRESS" on its
// standard input, without a shell; its exit status 0 is success.
done send_mail(const std::string& sendmail, const std::string& address, const std::string& message);

}  // namespace tally::admin
