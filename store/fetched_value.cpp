#include "store/fetched_value.hpp"

#include <sqlite3.h>

#include "base/ascii.hpp"
#include "store/convert.hpp"

namespace tally::store {
namespace {

// Assigns into the text alternative, keeping its buffer when `out` already holds one.
void assign_text(fetched_value& out, const char* bytes, std::size_t size) {
    if (auto* text = std::get_if<std::string>(&out)) text->assign(bytes, size);
    else out.emplace<std::string>(bytes, size);
}

}  // namespace

column_family family_of(std::string_view declared_type) {
    if (base::iequals(declared_type, "date") || base::iequals(declared_type, "datetime") ||
        base::iequals(declared_type, "timestamp"))
        return column_family::date_typed;
    if (base::iequals(declared_type, "boolean")) return column_family::truth_typed;
    return column_family::plain;
}

void fetch_column(sqlite3_stmt* statement, int index, column_family family, fetched_value& out) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER: {
            const std::int64_t value = sqlite3_column_int64(statement, index);
            if (family == column_family::date_typed) out = from_unix_integer(value);
            else if (family == column_family::truth_typed) out = value > 0;
            else out = value;
            return;
        }
        case SQLITE_FLOAT:
            out = sqlite3_column_double(statement, index);
            return;
        case SQLITE_TEXT: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            if (family == column_family::date_typed) {
                if (auto point = parse_date_text(std::string_view(bytes ? bytes : "", size))) {
                    out = *point;
                    return;
                }
            }
            assign_text(out, bytes ? bytes : "", size);
            return;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            if (auto* existing = std::get_if<blob>(&out)) existing->bytes.assign(bytes ? bytes : "", bytes ? size : 0);
            else out.emplace<blob>(blob{std::string(bytes ? bytes : "", bytes ? size : 0)});
            return;
        }
        default:
            out = std::monostate{};
            return;
    }
}

result<void> read_column(sqlite3_stmt* statement, int index, column_family family, const destination& dest,
                         fetched_value& scratch) {
    const int type = sqlite3_column_type(statement, index);
    if (type == SQLITE_INTEGER && family == column_family::plain) {
        if (auto* const* number = std::get_if<std::int64_t*>(&dest)) {
            **number = sqlite3_column_int64(statement, index);
            return {};
        }
    } else if (type == SQLITE_TEXT && family != column_family::date_typed) {
        if (auto* const* text = std::get_if<std::string*>(&dest)) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            (*text)->assign(bytes ? bytes : "", size);
            return {};
        }
    }
    fetch_column(statement, index, family, scratch);
    return convert_into(scratch, dest);
}

}  // namespace tally::store
