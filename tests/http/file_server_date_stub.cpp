// Stand-in for the server's HTTP dates until http/http_date.cpp exists: IMF-fixdate only.
#include "http/http_date.hpp"

#include <ctime>

namespace tally::http {

std::string format_http_date(std::chrono::system_clock::time_point t) {
    // floor rounds toward the past even before the epoch, where a plain duration_cast would round
    // up: -0.5 s becomes -1 s, not 0.
    return format_http_date(std::chrono::floor<std::chrono::seconds>(t));
}

std::string format_http_date(std::chrono::sys_seconds t) {
    std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf, n);
}

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
    // strptime needs a terminated string, which a string_view does not promise.
    std::string s(text);
    std::tm tm{};
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the local zone.
    return std::chrono::sys_seconds(std::chrono::seconds(timegm(&tm)));
}

}  // namespace tally::http
