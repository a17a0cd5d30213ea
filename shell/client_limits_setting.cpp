/*
 * Turns the text of a setting into client limits, starting from the defaults and changing those
 * that the list names. The text is cut at commas, and each item goes to a parser that picks the
 * field by its name and has the number read against the units allowed for it. An empty text from
 * that parser means success; the first other one ends the work and becomes part of the error.
 */
#include "shell/client_limits_setting.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

#include "base/quote.hpp"

namespace tally::shell {
namespace {

struct unit {
    std::string_view suffix;
    std::uint64_t factor;
};

// The whole number of `text` before one of `units`, times that unit's factor; nothing when the text
// is no such number (or it overflows).
std::optional<std::uint64_t> amount(std::string_view text, std::initializer_list<unit> units) {
    std::uint64_t number = 0;
    // For "64MiB" this reads 64 and stops at "M"; the suffix "MiB" then picks 1024 * 1024, which
    // gives 67108864.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (end == text.data() || error != std::errc()) return std::nullopt;
    const std::string_view suffix = text.substr(static_cast<std::size_t>(end - text.data()));
    for (const unit& u : units) {
        // The whole rest must equal a unit, so "60" (empty rest) and "60 s" (rest " s") both give
        // nothing.
        if (suffix != u.suffix) continue;
        // Checked by division before multiplying, because an unsigned product would wrap silently
        // to a smaller number. The factor must not be zero.
        if (number > std::numeric_limits<std::uint64_t>::max() / u.factor) return std::nullopt;
        return number * u.factor;
    }
    return std::nullopt;
}

// Why `item` ("name=value") is no limit, or nothing when it is one; sets it in `limits` then.
std::string parse_item(std::string_view item, http::client_limits& limits) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return "\"" + std::string(item) + "\" is no NAME=VALUE";
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    if (name == "heads") {
        const auto bytes = amount(value, {{"B", 1}, {"KiB", 1024}, {"MiB", 1024 * 1024}});
        if (!bytes || *bytes == 0 || *bytes > std::numeric_limits<std::size_t>::max())
            return "heads must be a number of bytes above zero with B, KiB or MiB, as in 64MiB";
        limits.head_bytes = static_cast<std::size_t>(*bytes);
        return {};
    }
    std::chrono::milliseconds* limit = name == "head"   ? &limits.head
                                       : name == "body" ? &limits.body_pause
                                       : name == "send" ? &limits.send_stall
                                       : name == "idle" ? &limits.idle
                                                        : nullptr;
    if (!limit) return "\"" + std::string(name) + "\" is no limit (head, body, send, idle, heads)";
    // at most a day: a deadline that far away is as good as none, and stays clear of overflow
    const auto ms = amount(value, {{"ms", 1}, {"s", 1000}, {"min", 60 * 1000}});
    // The bound is 86400000 ms: "1440min" just passes and "1441min" is refused.
    if (!ms || *ms == 0 || *ms > 24ull * 3600 * 1000)
        return std::string(name) + " must be a duration above zero and at most a day with ms, s or min, as in 60s";
    *limit = std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
    return {};
}

}  // namespace

base::expected<http::client_limits, std::string> client_limits_from(std::string_view variable, const char* value) {
    http::client_limits limits;
    if (value == nullptr || *value == '\0') return limits;
    std::string_view rest = value;
    // "head=10s,idle=30s" gives two items. A trailing comma leaves an empty item, which is refused
    // for having no "=". A name given twice keeps its last value.
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (std::string why = parse_item(item, limits); !why.empty())
            return base::unexpected("tally: " + std::string(variable) + " has the value " +
                                    base::quoted(value) + ", which is no list of limits: " + why);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return limits;
}

}  // namespace tally::shell
