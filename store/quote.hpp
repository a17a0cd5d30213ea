#pragma once
// A text in double quotes with its special characters escaped, as store errors show column names and
// values: `"` and `\` are escaped, control characters and bytes that are not UTF-8 are written as
// \a \b \f \n \r \t \v or \xNN, invisible separators as \uNNNN; every other character stays as it is.

#include <string>
#include <string_view>

namespace tally::store {

std::string quote(std::string_view text);

}  // namespace tally::store
