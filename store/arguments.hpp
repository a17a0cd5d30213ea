#pragma once
// What crosses the store's boundary: the arguments bound to a statement's `?` placeholders, in
// order, and the destinations a row is read into, one per column. Integers are 64-bit and signed;
// texts are bytes (a zero byte inside is kept).

#include <cstdint>
#include <string>
#include <variant>

namespace tally::store {

using argument = std::variant<std::int64_t, std::string>;
using destination = std::variant<std::int64_t*, std::string*>;

}  // namespace tally::store
