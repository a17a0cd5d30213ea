/*
 * Fills the settings from environment variables through one table, each entry pairing a variable's
 * name with the function that reads it. read_settings walks the table in order and hands each
 * reader the looked-up value, null when unset. A reader either stores into the settings, leaves
 * the default, or returns the line that stops the start. The first such line ends the walk, and
 * the settings filled so far are discarded with it.
 */
#include "shell/settings.hpp"

#include <optional>
#include <span>
#include <string_view>

#include "shell/client_limits_setting.hpp"

namespace tally::shell {
namespace {

// Reads one variable's value (nullptr: unset) into the settings: nothing, or the line that stops the start.
using reader = std::optional<std::string> (*)(settings& s, const char* name, const char* value);

// One accepted spelling and what it stands for; the match is exact, letter case included.
template <class T>
struct named_value {
    std::string_view text;
    T value;
};

// "a", "b" or "c"
template <class T>
std::string listed(std::span<const named_value<T>> values) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The last item gets " or ", the ones between get ", ". For the three modes, i = 1 adds ",
        // " and i = 2 adds " or ", as 2 + 1 is the size: "debug", "release" or "test". Two values
        // give just "on" or "off".
        if (i > 0) list += i + 1 == values.size() ? " or " : ", ";
        list += "\"" + std::string(values[i].text) + "\"";
    }
    return list;
}

// A setting of a few named values; unset (or empty, when `empty_is_unset`) leaves the default.
template <class T>
std::optional<std::string> pick(T& into, const char* name, const char* value, std::span<const named_value<T>> values,
                                bool empty_is_unset) {
    // The null test comes first, since the second one reads through the pointer.
    if (value == nullptr || (empty_is_unset && *value == '\0')) return std::nullopt;
    for (const named_value<T>& v : values)
        if (v.text == value) {
            into = v.value;
            return std::nullopt;
        }
    return "tally: " + std::string(name) + " has the unknown value \"" + std::string(value) + "\": it must be " +
           listed(values);
}

// Two spellings may share a value: "release" and "test" both give the quiet mode. The order here
// is the order the error line lists them in.
constexpr named_value<mode> modes[] = {{"debug", mode::verbose}, {"release", mode::quiet}, {"test", mode::quiet}};
constexpr named_value<sessions> session_values[] = {{"on", sessions::on}, {"off", sessions::off}};

// The readers capture nothing, so each lambda converts to a plain function pointer and the table
// can be constexpr.
struct variable {
    const char* name;
    reader read;
};

// in the order they are read: the first one that stops the start is the one its line names
constexpr variable variables[] = {
    {mode_variable,
     [](settings& s, const char* name, const char* value) { return pick<mode>(s.mode, name, value, modes, true); }},
    {listen_variable,
     [](settings& s, const char* name, const char* value) -> std::optional<std::string> {
         // A null value is passed on too, so what an unset variable means is settled in
         // listen_address_from.
         auto address = listen_address_from(name, value);
         if (!address) return std::move(address.error());
         s.listen = std::move(*address);
         return std::nullopt;
     }},
    {sessions_variable,
     [](settings& s, const char* name, const char* value) {
         // Empty does not count as unset here: a variable set to "" matches neither value and
         // stops the start.
         return pick<sessions>(s.sessions, name, value, session_values, false);
     }},
    {client_limits_variable,
     [](settings& s, const char* name, const char* value) -> std::optional<std::string> {
         auto limits = client_limits_from(name, value);
         if (!limits) return std::move(limits.error());
         s.client_limits = *limits;
         return std::nullopt;
     }},
    {trusted_proxies_variable,
     [](settings& s, const char* name, const char* value) -> std::optional<std::string> {
         if (value == nullptr) return std::nullopt;
         // On failure the error is the item that did not parse, which the line below quotes.
         auto blocks = parse_ip_blocks(value);
         if (!blocks)
             return "tally: " + std::string(name) + " has the item \"" + blocks.error() +
                    "\", which is no IP address or CIDR block: it must list addresses such as 127.0.0.1 or ::1, or blocks "
                    "such as 10.0.0.0/8, separated by commas";
         // a list of no item is as unset
         if (!blocks->empty()) s.trusted_proxies = std::move(*blocks);
         return std::nullopt;
     }},
    {admin_listen_variable,
     [](settings& s, const char* name, const char* value) -> std::optional<std::string> {
         // Unlike the main listen address, unset or empty returns before any parsing and leaves
         // admin_listen at its default.
         if (value == nullptr || *value == '\0') return std::nullopt;
         auto address = listen_address_from(name, value);
         if (!address) return std::move(address.error());
         s.admin_listen = std::move(*address);
         return std::nullopt;
     }},
};

}  // namespace

base::expected<settings, setting_error> read_settings(const environment& lookup) {
    settings s;
    // A new setting needs only a new entry in the table; this loop stays as it is.
    for (const variable& v : variables)
        if (std::optional<std::string> stop = v.read(s, v.name, lookup(v.name)))
            return base::unexpected(setting_error{std::move(*stop)});
    return s;
}

}  // namespace tally::shell
