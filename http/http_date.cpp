#include "http/http_date.hpp"

#include <array>
#include <cstdio>

namespace tally::http {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> short_days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text: every reader either consumes exactly what it expects or fails.
struct cursor {
    std::string_view rest;

    bool literal(std::string_view s) {
        if (!rest.starts_with(s)) return false;
        rest.remove_prefix(s.size());
        return true;
    }
    // Exactly `width` decimal digits.
    bool digits(std::size_t width, int& out) {
        if (rest.size() < width) return false;
        int v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char c = rest[i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        rest.remove_prefix(width);
        out = v;
        return true;
    }
    template <std::size_t N>
    bool one_of(const std::array<std::string_view, N>& names, int& index) {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    bool time_of_day(int& h, int& m, int& s) {
        return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, s);
    }
};

std::optional<sys_seconds> make_time(int y, int mon, int d, int h, int mi, int s) {
    // second 60 is a leap second, which the grammar allows; it reads as the next second
    if (h > 23 || mi > 59 || s > 60) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mon)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> parse_imf_fixdate(std::string_view text) {
    cursor c{text};
    int wd, d, mon, y, h, mi, s;
    if (!c.one_of(short_days, wd) || !c.literal(", ") || !c.digits(2, d) || !c.literal(" ") ||
        !c.one_of(months, mon) || !c.literal(" ") || !c.digits(4, y) || !c.literal(" ") ||
        !c.time_of_day(h, mi, s) || !c.literal(" GMT") || !c.rest.empty())
        return std::nullopt;
    return make_time(y, mon + 1, d, h, mi, s);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<sys_seconds> parse_rfc850(std::string_view text) {
    cursor c{text};
    int wd, d, mon, yy, h, mi, s;
    if (!c.one_of(long_days, wd) || !c.literal(", ") || !c.digits(2, d) || !c.literal("-") ||
        !c.one_of(months, mon) || !c.literal("-") || !c.digits(2, yy) || !c.literal(" ") ||
        !c.time_of_day(h, mi, s) || !c.literal(" GMT") || !c.rest.empty())
        return std::nullopt;
    // A two-digit year that would lie more than 50 years ahead means the most recent past year
    // with those digits.
    int this_year = static_cast<int>(year_month_day{floor<days>(system_clock::now())}.year());
    int y = this_year / 100 * 100 + yy;
    if (y > this_year + 50) y -= 100;
    return make_time(y, mon + 1, d, h, mi, s);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> parse_asctime(std::string_view text) {
    cursor c{text};
    int wd, mon, d, h, mi, s, y;
    if (!c.one_of(short_days, wd) || !c.literal(" ") || !c.one_of(months, mon) || !c.literal(" "))
        return std::nullopt;
    if (c.literal(" ")) {
        if (!c.digits(1, d)) return std::nullopt;
    } else if (!c.digits(2, d)) {
        return std::nullopt;
    }
    if (!c.literal(" ") || !c.time_of_day(h, mi, s) || !c.literal(" ") || !c.digits(4, y) || !c.rest.empty())
        return std::nullopt;
    return make_time(y, mon + 1, d, h, mi, s);
}

std::string imf_fixdate(sys_seconds secs) {
    auto day_point = floor<days>(secs);
    year_month_day ymd{day_point};
    hh_mm_ss<seconds> tod{secs - day_point};
    weekday wd{day_point};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  short_days[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                  months[static_cast<unsigned>(ymd.month()) - 1].data(), static_cast<int>(ymd.year()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    return buf;
}

}  // namespace

std::string format_http_date(system_clock::time_point t) { return format_http_date(floor<seconds>(t)); }

std::string format_http_date(sys_seconds secs) {
    // a file's Last-Modified is asked for again and again: each thread keeps the last text it made
    thread_local sys_seconds last = sys_seconds::min();
    thread_local std::string text;
    if (secs != last) {
        text = imf_fixdate(secs);
        last = secs;
    }
    return text;
}

std::string date_cache::text_at(sys_seconds second) {
    const std::lock_guard lock(mutex_);
    if (second == second_) return text_;
    ++formats_;
    // A caller that read the clock just before another moved the text on gets its own second's
    // text, and the kept one stays: the threads of one second do not make it over and over.
    if (second < second_) return imf_fixdate(second);
    text_ = imf_fixdate(second);
    second_ = second;
    return text_;
}

std::uint64_t date_cache::formats() const {
    const std::lock_guard lock(mutex_);
    return formats_;
}

std::string http_date_now() {
    static date_cache shared;
    // the shared lock is taken once a second per thread, not once per reply
    thread_local sys_seconds second = sys_seconds::min();
    thread_local std::string text;
    const sys_seconds now = floor<seconds>(system_clock::now());
    if (now != second) {
        text = shared.text_at(now);
        second = now;
    }
    return text;
}

std::optional<sys_seconds> parse_http_date(std::string_view text) {
    if (auto t = parse_imf_fixdate(text)) return t;
    if (auto t = parse_rfc850(text)) return t;
    return parse_asctime(text);
}

}  // namespace tally::http
