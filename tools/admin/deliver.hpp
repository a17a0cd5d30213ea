#pragma once
// Sending a reminder out: an HTTP POST to a webhook or a push server, and a mail handed to the local
// sendmail. Plain HTTP only (a household's own servers on its own network); an https address is
// refused with a failure that says so, rather than sent in the clear. Each call blocks until it is
// done or gives up; one thread at a time.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tools/admin/admin_error.hpp"

namespace tally::admin {

using header_list = std::vector<std::pair<std::string, std::string>>;

// "http://host[:port]/path?query" in parts; a failure text for anything else.
struct http_address {
    std::string host;
    std::string port = "80";
    std::string target = "/";  // the path and query, as the request line carries them
};
base::expected<http_address, admin_error> parse_http_address(const std::string& url);

// The address as a log may show it: the host and port, never the path or query (a push topic or a
// token may sit there).
std::string shown_address(const std::string& url);

// POSTs `body` with `headers` (and Host, Content-Length, User-Agent); a 2xx answer is success, any
// other answer, a refused connection or no answer within `limit` a failure that says which.
done http_post(const std::string& url, const header_list& headers, const std::string& body, std::chrono::milliseconds limit);

// Hands `message` (headers, a blank line, the text) to `sendmail` as "sendmail -oi -- ADDRESS" on its
// standard input, without a shell; its exit status 0 is success.
done send_mail(const std::string& sendmail, const std::string& address, const std::string& message);

}  // namespace tally::admin
