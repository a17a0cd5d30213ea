#pragma once
// What a tally-admin command gives back: nothing on success, or the one line that says why it did not
// do its work. A usage error (exit status 2) is a command line that names no work the tool can do, and
// --help is pointed to; a bad value (exit status 2 too) is an argument that breaks its rule, which the
// line itself states; a failure (exit status 1) is work that could not be done, or was done only in
// part.

#include <string>
#include <utility>

#include "base/expected.hpp"

namespace tally::admin {

struct admin_error {
    enum class kind { usage, bad_value, failure };
    kind what = kind::failure;
    std::string text;
};

using done = base::expected<void, admin_error>;

inline base::unexpected<admin_error> usage_error(std::string text) {
    return base::unexpected(admin_error{admin_error::kind::usage, std::move(text)});
}

inline base::unexpected<admin_error> value_error(std::string text) {
    return base::unexpected(admin_error{admin_error::kind::bad_value, std::move(text)});
}

inline base::unexpected<admin_error> failure(std::string text) {
    return base::unexpected(admin_error{admin_error::kind::failure, std::move(text)});
}

}  // namespace tally::admin
