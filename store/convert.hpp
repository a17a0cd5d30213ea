#pragma once
// Converting a fetched value into a row's destinations: a 64-bit signed integer or a text. A failed
// conversion leaves the destination as it was; converting never changes the fetched value.

#include <cstdint>
#include <string>
#include <string_view>

#include "store/arguments.hpp"
#include "store/fetched_value.hpp"
#include "store/store_error.hpp"

namespace tally::store {

// The value's text form: decimal digits for an integer, the shortest round-trip form for a real,
// "true"/"false", the bytes of a text or blob, RFC 3339 for a point in time, "NULL" for a null.
std::string text_form(const fetched_value& value);

// The kind as conversion failures name it: "NULL", "integer", "real", "text", "blob", "time", "bool".
std::string_view kind_name(const fetched_value& value);

// An integer as itself; a null fails with "converting NULL to int is unsupported"; any other kind
// converts when its text form is an optional sign and decimal digits within the 64-bit range,
// else fails with e.g. `converting real "3.5" to int64: invalid syntax` or
// `converting text "99999999999999999999" to int64: value out of range`.
result<void> convert_into(const fetched_value& value, std::int64_t& out);

// Any kind but null as its text form (a point in time in RFC 3339); a null fails with
// "converting NULL to string is unsupported".
result<void> convert_into(const fetched_value& value, std::string& out);

result<void> convert_into(const fetched_value& value, const destination& out);

// A decimal integer: an optional + or -, then one or more digits, and nothing else.
enum class integer_parse { ok, invalid_syntax, out_of_range };
integer_parse parse_decimal_int64(std::string_view text, std::int64_t& out);

}  // namespace tally::store
