#pragma once
// The history as CSV, in the one form that the page's "Download CSV" writes too (scripts/csv.js):
// RFC 4180, a header line, one record per entry in the order the service lists them, every field in
// double quotes with each double quote doubled, records ended by CRLF, UTF-8 without a byte order
// mark. A text field that a spreadsheet would run as a formula (beginning with = + - @, or a tab or
// carriage return) gets a leading apostrophe, which spreadsheets take as "this is text"; numbers are
// written as they are.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tally::admin {

std::string csv_field(std::string_view text);
std::string csv_record(const std::vector<std::string>& fields);

// The text with the apostrophe in front when a spreadsheet would take it for a formula.
std::string defused(std::string_view text);

// One entry of the history with the names the page shows for it.
struct history_line {
    std::string time;
    std::int64_t uid = 0;
    std::string user;  // "User <uid>" where no user has the uid
    std::int64_t tid = 0;
    std::string task;  // "Task <tid>" where no task has the tid
    std::int64_t points = 0;
};

// The whole file: the header "time","uid","user","tid","task","points","status" and a record per
// entry, status being "taken back", "reversal" or empty, as scripts/reversals.js pairs them.
std::string history_csv(const std::vector<history_line>& lines);

}  // namespace tally::admin
