/*
 * Builds points in time from integers and date texts, and writes them as RFC 3339. Seconds are
 * held in UTC throughout: parsing subtracts the written offset, and rfc3339 adds it back to show
 * the local time. The parser moves a cursor from left to right and gives up at the first mismatch,
 * so a shorter form is simply one that ends earlier. Nanoseconds count forward from the second,
 * also before 1970.
 */
#include "store/point_in_time.hpp"

#include "base/civil_date.hpp"

namespace tally::store {
namespace {

using base::civil_date;
using base::civil_from_days;
using base::days_from_civil;
using base::days_in_month;
using base::floor_div;

constexpr std::int64_t seconds_per_day = 86400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text being parsed; every reader fails without moving.
struct cursor {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    bool take(char c) {
        if (at < text.size() && text[at] == c) { ++at; return true; }
        return false;
    }
    // exactly n digits
    bool digits(std::size_t n, unsigned& value) {
        // The subtraction cannot wrap, because the position moves only past characters already
        // checked and so never exceeds the size.
        if (text.size() - at < n) return false;
        // Collected in a local so that a failure at a later digit leaves both the caller's value
        // and the position untouched.
        unsigned v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (!is_digit(text[at + k])) return false;
            v = v * 10 + static_cast<unsigned>(text[at + k] - '0');
        }
        value = v;
        at += n;
        return true;
    }
    // one or two digits
    bool one_or_two_digits(unsigned& value) {
        if (at < text.size() && is_digit(text[at])) {
            // "9:05" yields 9 and "09:05" yields 9 as well; "123" yields 12 and leaves the 3 for
            // the next reader to refuse.
            if (at + 1 < text.size() && is_digit(text[at + 1])) return digits(2, value);
            return digits(1, value);
        }
        return false;
    }
};

}  // namespace

point_in_time from_unix_integer(std::int64_t value) {
    constexpr std::int64_t milliseconds_beyond = 1'000'000'000'000;
    point_in_time point;
    // Both limits themselves still count as seconds. 1000000000001 is read as milliseconds:
    // 1000000000 seconds and 1000000 nanoseconds.
    if (value > milliseconds_beyond || value < -milliseconds_beyond) {
        // the remainder is taken before the quotient is scaled back, which could overflow near the limits
        std::int64_t quotient = value / 1000;
        std::int64_t remainder = value % 1000;
        // Division truncates toward zero, so a negative remainder borrows one second to keep the
        // nanoseconds non-negative. -1000000000001 gives -1000000000 and -1, which become
        // -1000000001 seconds and 999 milliseconds.
        if (remainder < 0) {
            --quotient;
            remainder += 1000;
        }
        point.seconds = quotient;
        point.nanoseconds = static_cast<std::int32_t>(remainder * 1'000'000);
    } else {
        point.seconds = value;
    }
    return point;
}

std::optional<point_in_time> parse_date_text(std::string_view text) {
    // Dropped before the form is known, so a bare date may carry it too: "2023-05-16Z" parses as
    // the date.
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    cursor c{text};

    unsigned year, month, day;
    if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
        return std::nullopt;
    // The month is checked first, so days_in_month is asked only about months 1 to 12.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;

    unsigned hour = 0, minute = 0, second = 0;
    std::int32_t nanoseconds = 0;
    std::int32_t offset = 0;
    if (!c.done()) {
        if (!c.take(' ') && !c.take('T')) return std::nullopt;
        if (!c.one_or_two_digits(hour) || hour > 23) return std::nullopt;
        if (!c.take(':') || !c.digits(2, minute) || minute > 59) return std::nullopt;
        // An offset is looked for only after seconds, so "10:00+02:00" is refused here: a colon is
        // expected where the plus stands.
        if (!c.done()) {
            if (!c.take(':') || !c.digits(2, second) || second > 59) return std::nullopt;
            if (c.take('.') || c.take(',')) {
                std::size_t count = 0;
                std::int32_t fraction = 0;
                while (!c.done() && is_digit(c.text[c.at])) {
                    // Digits past the ninth are consumed but dropped, which keeps the fraction
                    // below 10^9 and within 32 bits.
                    if (count < 9) fraction = fraction * 10 + (c.text[c.at] - '0');
                    ++count;
                    ++c.at;
                }
                if (count == 0) return std::nullopt;
                // Scales to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight times
                // and gives 500000000.
                for (std::size_t k = count; k < 9; ++k) fraction *= 10;
                nanoseconds = fraction;
            }
            if (!c.done()) {
                int sign;
                if (c.take('+')) sign = 1;
                else if (c.take('-')) sign = -1;
                else return std::nullopt;
                unsigned offset_hours, offset_minutes;
                if (!c.digits(2, offset_hours) || offset_hours > 23 || !c.take(':') ||
                    !c.digits(2, offset_minutes) || offset_minutes > 59 || !c.done())
                    return std::nullopt;
                // The cast comes before the sign is applied, since a product with an unsigned
                // operand could not go negative.
                offset = sign * static_cast<std::int32_t>(offset_hours * 3600 + offset_minutes * 60);
            }
        }
    }

    point_in_time point;
    // Midnight on 1970-01-01 at +02:00 is day 0 less 7200 seconds, so the stored instant is -7200.
    point.seconds = days_from_civil(year, month, day) * seconds_per_day + hour * 3600 + minute * 60 +
                    second - offset;
    point.nanoseconds = nanoseconds;
    point.offset_seconds = offset;
    return point;
}

std::string rfc3339(const point_in_time& point) {
    const std::int64_t local = point.seconds + point.offset_seconds;
    // Rounding down rather than toward zero puts times before 1970 on the right day: local second
    // -1 falls on day -1 with 86399 seconds of the day, which is 23:59:59.
    const std::int64_t days = floor_div(local, seconds_per_day);
    const auto of_day = static_cast<unsigned>(local - days * seconds_per_day);
    const civil_date date = civil_from_days(days);

    std::string out;
    auto two = [&out](unsigned v) {
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
    };
    std::int64_t year = date.year;
    // The sign is written apart so that the padding counts digits only: year -5 becomes "-0005".
    if (year < 0) {
        out += '-';
        year = -year;
    }
    std::string year_digits = std::to_string(year);
    if (year_digits.size() < 4) out.append(4 - year_digits.size(), '0');
    out += year_digits;
    out += '-';
    two(date.month);
    out += '-';
    two(date.day);
    out += 'T';
    two(of_day / 3600);
    out += ':';
    // For 37230 seconds of the day the three steps give 10, 20 and 30.
    two(of_day / 60 % 60);
    out += ':';
    two(of_day % 60);
    if (point.nanoseconds != 0) {
        std::string fraction = std::to_string(point.nanoseconds);
        // Leading zeros restore the place value: 5000000 becomes "005000000" and is then trimmed
        // to "005". The padding needs at most nine digits, and the trimming stops because the
        // value is not zero.
        fraction.insert(0, 9 - fraction.size(), '0');
        while (fraction.back() == '0') fraction.pop_back();
        out += '.';
        out += fraction;
    }
    if (point.offset_seconds == 0) {
        out += 'Z';
    } else {
        // The sign is split off so that hours and minutes come from a positive number: -19800 is
        // written as "-05:30".
        const std::int32_t magnitude = point.offset_seconds < 0 ? -point.offset_seconds : point.offset_seconds;
        out += point.offset_seconds < 0 ? '-' : '+';
        two(static_cast<unsigned>(magnitude / 3600));
        out += ':';
        two(static_cast<unsigned>(magnitude / 60 % 60));
    }
    return out;
}

}  // namespace tally::store
