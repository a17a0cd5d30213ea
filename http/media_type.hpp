#pragma once
// The essence of a media type (RFC 9110 §8.3.1): "type/subtype" of a Content-Type value, without its
// parameters. Thread-safe, pure function.

#include <string>
#include <string_view>

namespace tally::http {

// The type and subtype of `value` in lower case ("application/json" for "Application/JSON;
// charset=utf-8"), or an empty text when the part before the first ";" is not two tokens joined by
// "/" (blanks around it allowed). Parameters are not looked at.
std::string media_type_essence(std::string_view value);

}  // namespace tally::http
