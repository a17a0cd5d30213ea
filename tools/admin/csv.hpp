#pragma once
// CSV as RFC 4180 writes it: fields separated by commas, records ended by CRLF, and a field that holds
// a comma, a double quote, CR or LF enclosed in double quotes, with each of its double quotes doubled.

#include <string>
#include <string_view>
#include <vector>

namespace tally::admin {

std::string csv_field(std::string_view text);
std::string csv_record(const std::vector<std::string>& fields);

}  // namespace tally::admin
