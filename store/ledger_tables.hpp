#pragma once
// The tables of a ledger that the service reads, with their columns as its statements fix them. The
// listings and the login read whole rows (SELECT *) by position, so the number and the order of the
// columns are part of the interface, and each column must read as what its row's record holds.
// Written once, here: the handlers assert at compile time that what they read matches, tally-admin's
// check holds a file to it, and the tests hold database/schema.sql and tally-admin's embedded schema
// to it. A table that the service never reads has no entry; a new table that it reads gets one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tally::store {

// What a column's values must read as (convert.hpp): a whole number, or a text.
enum class reads_as { integer, text };

struct ledger_column {
    std::string_view name;
    reads_as kind;
    std::string_view declared_type;  // as the schema declares it
    bool primary_key = false;
    bool named = false;    // a statement names it; the others are read by position only
    bool named_with_sessions = false;  // a statement of the service with sessions on names it
    bool as_sent = false;  // a client's text that must read back as sent: a date type would rewrite it
};

struct ledger_table {
    std::string_view name;
    std::span<const ledger_column> columns;
    // The service inserts rows without naming the first column, which must then take the row's
    // number (an INTEGER PRIMARY KEY of a table with row ids).
    bool insert_takes_row_id = false;
    std::string_view without_it;  // what fails when the table cannot be read at all
    std::string_view unreadable;  // what fails when one of its rows cannot be read
};

namespace ledger_columns {

inline constexpr ledger_column users[] = {
    {.name = "uid", .kind = reads_as::integer, .declared_type = "INTEGER", .primary_key = true, .named_with_sessions = true},
    {.name = "name", .kind = reads_as::text, .declared_type = "TEXT", .named = true},
    {.name = "password", .kind = reads_as::text, .declared_type = "TEXT"},
    {.name = "role", .kind = reads_as::text, .declared_type = "TEXT", .named_with_sessions = true},
};

inline constexpr ledger_column activities[] = {
    {.name = "tid", .kind = reads_as::integer, .declared_type = "INTEGER", .primary_key = true},
    {.name = "name", .kind = reads_as::text, .declared_type = "TEXT", .named = true},
    {.name = "points", .kind = reads_as::integer, .declared_type = "INTEGER", .named = true},
};

inline constexpr ledger_column history[] = {
    {.name = "uid", .kind = reads_as::integer, .declared_type = "INTEGER", .named = true},
    {.name = "taskid", .kind = reads_as::integer, .declared_type = "INTEGER", .named = true},
    {.name = "time", .kind = reads_as::text, .declared_type = "TEXT", .named = true, .as_sent = true},
    {.name = "pointsGained", .kind = reads_as::integer, .declared_type = "INTEGER", .named = true},
};

}  // namespace ledger_columns

inline constexpr ledger_table ledger_tables[] = {
    {.name = "users",
     .columns = ledger_columns::users,
     .without_it = "every login fails",
     .unreadable = "those users cannot log in"},
    {.name = "activities",
     .columns = ledger_columns::activities,
     .insert_takes_row_id = true,
     .without_it = "listing and adding tasks fail",
     .unreadable = "GET /getTasks answers 404 from the first of them on"},
    {.name = "history",
     .columns = ledger_columns::history,
     .without_it = "listing and recording completions fail",
     .unreadable = "GET /getHistory answers 404 from the first of them on"},
};

// The entry for `name`; at compile time, a name without one does not compile.
consteval const ledger_table& ledger_table_named(std::string_view name) {
    for (const ledger_table& table : ledger_tables)
        if (table.name == name) return table;
    throw "no such table among the ledger's";
}

template <class Field>
inline constexpr bool is_read_field = std::is_same_v<Field, std::int64_t> || std::is_same_v<Field, std::string>;

// Whether a row of `table` reads whole, column by column, into members of the types `Fields`
// (std::int64_t for an integer, std::string for a text).
template <class... Fields>
    requires(is_read_field<Fields> && ...)
consteval bool reads_whole_row(std::string_view table) {
    constexpr reads_as kinds[] = {(std::is_same_v<Fields, std::int64_t> ? reads_as::integer : reads_as::text)...};
    const ledger_table& t = ledger_table_named(table);
    if (t.columns.size() != sizeof...(Fields)) return false;
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].kind != kinds[i]) return false;
    return true;
}

}  // namespace tally::store
