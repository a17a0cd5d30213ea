/*
 * Builds the whole history file as one string in memory. Each entry's status depends on the other
 * entries, so all are paired first and the records written after.
 */
#include "tools/admin/csv.hpp"

#include "tools/admin/reversals.hpp"

namespace tally::admin {

// The field a"b comes out as "a""b", and an empty text as a pair of quotes.
std::string csv_field(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csv_record(const std::vector<std::string>& fields) {
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) record += ',';
        record += csv_field(fields[i]);
    }
    return record + "\r\n";
}

// Only the first character decides: =1+1 becomes '=1+1, while 1=1 stays as it is.
std::string defused(std::string_view text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        return "'" + std::string(text);
    return std::string(text);
}

std::string history_csv(const std::vector<history_line>& lines) {
    std::vector<completion_key> keys;
    for (const history_line& line : lines) keys.push_back({line.uid, line.tid, line.points});
    // The roles are read below by the index of the line, so keys must keep the order of lines, one
    // for each.
    const std::vector<entry_role> roles = pair_reversals(keys);
    std::string csv = csv_record({"time", "uid", "user", "tid", "task", "points", "status"});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const history_line& line = lines[i];
        const char* status = roles[i] == entry_role::reversed ? "taken back" : roles[i] == entry_role::reversal ? "reversal" : "";
        csv += csv_record({defused(line.time), std::to_string(line.uid), defused(line.user), std::to_string(line.tid),
                           defused(line.task), std::to_string(line.points), status});
    }
    return csv;
}

}  // namespace tally::admin
