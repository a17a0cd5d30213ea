#pragma once
// The functions a template may call by name, and the escaping functions the escaper inserts.
// Each takes its evaluated arguments; a failure throws call_error, which execution reports as
// "error calling <name>: <text>".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.hpp"

namespace tally::tmpl::detail {

struct call_error {
    std::string text;
};

// How an argument is taken: as anything (a missing value arrives as nil), as a value that must be
// present, or as a string.
enum class param_kind : std::uint8_t { any, value, string };

struct builtin {
    enum class special : std::uint8_t { none, and_, or_, call };

    std::string_view name;
    std::size_t fixed;  // parameters before the variadic ones
    bool variadic;
    param_kind fixed_kind;
    param_kind rest_kind;
    value (*fn)(std::vector<value>& args);
    bool is_public;  // callable by name from a template; the escapers are not
    special sp = special::none;
};

const builtin* find_public_builtin(std::string_view name);
const builtin* find_builtin(std::string_view name);

}  // namespace tally::tmpl::detail
