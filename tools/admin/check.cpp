#include "tools/admin/check.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "main/password.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/schema.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace {

enum class read_as { integer, text };

struct column_rule {
    std::string_view name;
    read_as kind;
    bool named;  // a statement of the service names it; the others are read by position only
};

struct table_rule {
    std::string_view name;
    std::vector<column_rule> columns;
    std::string_view without_it;    // what fails when the table is unusable
    std::string_view unreadable;    // what fails when one of its rows cannot be read
};

const std::vector<table_rule>& table_rules() {
    static const std::vector<table_rule> rules = {
        {"users",
         {{"uid", read_as::integer, false}, {"name", read_as::text, true}, {"password", read_as::text, false},
          {"role", read_as::text, false}},
         "every login fails",
         "those users cannot log in"},
        {"activities",
         {{"tid", read_as::integer, false}, {"name", read_as::text, true}, {"points", read_as::integer, true}},
         "listing and adding tasks fail",
         "GET /getTasks answers 404 from the first of them on"},
        {"history",
         {{"uid", read_as::integer, true}, {"taskid", read_as::integer, true}, {"time", read_as::text, true},
          {"pointsGained", read_as::integer, true}},
         "listing and recording completions fail",
         "GET /getHistory answers 404 from the first of them on"},
    };
    return rules;
}

struct column_info {
    std::string name;
    std::string declared;  // as written
    bool primary_key = false;
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The service's families of declared type, by the declared type in lower case compared whole.
enum class family { plain, date, truth };
family family_of(std::string_view declared) {
    const std::string type = lower(declared);
    if (type == "date" || type == "datetime" || type == "timestamp") return family::date;
    if (type == "boolean") return family::truth;
    return family::plain;
}

// An optional sign and decimal digits within 64 bits, as the service parses a text into an integer.
bool spells_integer(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return false;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && stop == end && error == std::errc();
}

// Whether the service's conversions can read `value`, stored in a column of `f`, into `kind`.
bool readable(sqlite3_value* value, family f, read_as kind) {
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return false;
    if (kind == read_as::text) return true;
    switch (type) {
    case SQLITE_INTEGER:
        return f == family::plain;
    case SQLITE_FLOAT: {
        const double real = sqlite3_value_double(value);
        return real == std::floor(real) && std::fabs(real) < 1e6;
    }
    case SQLITE_TEXT:
        if (f == family::date) return false;  // read as a point in time, which no integer holds
        [[fallthrough]];
    default: {
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
        return bytes && spells_integer(std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    }
}

class checker {
public:
    explicit checker(ledger& db) : db_(db) {}

    std::vector<finding> run() {
        integrity();
        version();
        std::set<std::string_view> readable_tables;
        for (const table_rule& rule : table_rules())
            if (shape(rule) && values(rule)) readable_tables.insert(rule.name);
        users();
        if (readable_tables.size() == table_rules().size()) strays();
        return std::move(findings_);
    }

private:
    void error(std::string text) { findings_.push_back({finding::weight::error, std::move(text)}); }
    void warning(std::string text) { findings_.push_back({finding::weight::warning, std::move(text)}); }

    // One finding for each of the first problems SQLite's integrity check names.
    void integrity() {
        constexpr std::size_t most_shown = 10;
        const std::vector<std::string> problems = db_.integrity_problems();
        for (std::size_t i = 0; i < problems.size() && i < most_shown; ++i)
            error("SQLite's integrity check: " + shown(problems[i]) +
                  (i == 0 ? " (the file is damaged: " + damaged_file_advice(db_.path()) + ")" : ""));
        if (problems.size() > most_shown)
            error("SQLite's integrity check names " + std::to_string(problems.size() - most_shown) + " more problems");
    }

    // Whether the file is at the version that this tool makes; the service reads no version, so an
    // older or newer one is a warning.
    void version() {
        auto form = form_of(db_);
        if (!form) {
            error(form.error().text);
            return;
        }
        const std::string latest = std::to_string(latest_version());
        if (needs_upgrade(*form)) {
            const std::string what = form->recorded == 0 ? "the file records no version (it was made before tally-admin "
                                                            "recorded them, and holds version 1)"
                                                          : "the file is at version " + std::to_string(form->recorded);
            warning(what + (form->version == latest_version()
                                ? "; tally-admin upgrade records version " + latest + " in it, after a backup"
                                : "; this tally-admin makes version " + latest +
                                      ": tally-admin upgrade moves it forward, after a backup"));
        } else if (form->recorded > latest_version()) {
            warning("the file records version " + std::to_string(form->recorded) + ", newer than this tally-admin knows (" +
                    latest + "): what the newer version needs is not checked");
        } else if (form->recorded < 0) {
            warning("the file records version " + std::to_string(form->recorded) + ", which no tally-admin makes");
        }
    }

    std::optional<std::vector<column_info>> columns_of(std::string_view table) {
        std::vector<column_info> columns;
        auto read = db_.each_row("SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid", {table},
                                 [&](const row_view& row) {
                                     columns.push_back({row.text(0), row.text(1), row.integer(2) > 0});
                                 });
        if (!read) {
            error(read.error().text);
            return std::nullopt;
        }
        return columns;
    }

    std::string wanted_columns(const table_rule& rule) {
        std::string list;
        for (const column_rule& c : rule.columns) list += (list.empty() ? "" : ", ") + std::string(c.name);
        return list;
    }

    // Whether the table has the columns the service reads, so that its rows can be read at all.
    bool shape(const table_rule& rule) {
        const std::string table(rule.name);
        auto columns = columns_of(table);
        if (!columns) return false;
        if (columns->empty()) {
            error("there is no table " + table + ": " + std::string(rule.without_it) +
                  " (tally-admin init makes a database with the three tables)");
            return false;
        }
        if (columns->size() != rule.columns.size()) {
            error("table " + table + " has " + std::to_string(columns->size()) + " columns; the service reads exactly " +
                  std::to_string(rule.columns.size()) + " by position (" + wanted_columns(rule) + "), so " +
                  std::string(rule.without_it) + ": rebuild it with these columns in this order");
            return false;
        }
        bool usable = true;
        for (std::size_t i = 0; i < rule.columns.size(); ++i) {
            const column_rule& want = rule.columns[i];
            const column_info& have = (*columns)[i];
            const std::string where = "column " + std::to_string(i + 1) + " of table " + table;
            if (want.named && lower(have.name) != lower(want.name)) {
                error(where + " is " + shown(have.name) + " where the service names " + std::string(want.name) + ": " +
                      std::string(rule.without_it) + " (ALTER TABLE " + table + " RENAME COLUMN ... puts it right)");
                usable = false;
            }
            const family f = family_of(have.declared);
            if (want.kind == read_as::integer && f != family::plain) {
                error(where + " (" + shown(have.name) + ") is declared " + shown(have.declared) +
                      ", so the service cannot read its numbers: " + std::string(rule.without_it) +
                      " (rebuild it declared INTEGER)");
                usable = false;
            } else if (want.name == "time" && f == family::date) {
                warning(where + " (time) is declared " + shown(have.declared) +
                        ", so times read back rewritten, not as the clients sent them (rebuild it declared TEXT)");
            }
        }
        if (rule.name == "activities" && !rowid_key(*columns)) {
            error("column 1 of table activities is not an INTEGER PRIMARY KEY, so a task added through the service "
                  "gets no tid and the listing cannot read it: rebuild the table with tid INTEGER PRIMARY KEY");
            usable = false;
        }
        return usable;
    }

    // Whether the first column takes the row number on an insert that does not name it.
    bool rowid_key(const std::vector<column_info>& columns) {
        int keys = 0;
        for (const column_info& c : columns) keys += c.primary_key ? 1 : 0;
        if (keys != 1 || !columns.front().primary_key || lower(columns.front().declared) != "integer") return false;
        // a table WITHOUT ROWID has no row number to take
        auto with_rowid = db_.integer("SELECT count(*) FROM pragma_table_list WHERE name = 'activities' AND wr = 0");
        return with_rowid && *with_rowid == 1;
    }

    // Whether every value of the table reads as the service reads it.
    bool values(const table_rule& rule) {
        const std::string table(rule.name);
        auto columns = columns_of(table);
        if (!columns) return false;
        struct tally_of_column {
            std::int64_t rows = 0;
            std::int64_t first_row = 0;
        };
        std::vector<tally_of_column> bad(rule.columns.size());
        std::int64_t row_number = 0;
        auto read = db_.each_row("SELECT * FROM \"" + table + "\"", {}, [&](const row_view& row) {
            ++row_number;
            for (std::size_t i = 0; i < rule.columns.size(); ++i) {
                if (readable(row.value(static_cast<int>(i)), family_of((*columns)[i].declared), rule.columns[i].kind))
                    continue;
                if (bad[i].rows++ == 0) bad[i].first_row = row_number;
            }
        });
        if (!read) {
            error(read.error().text);
            return false;
        }
        bool all_read = true;
        for (std::size_t i = 0; i < rule.columns.size(); ++i) {
            if (bad[i].rows == 0) continue;
            all_read = false;
            const column_rule& c = rule.columns[i];
            const std::string count = bad[i].rows == 1 ? "1 row" : std::to_string(bad[i].rows) + " rows";
            error(count + " of table " + table + " (the first is row " + std::to_string(bad[i].first_row) +
                  ") hold in column " + std::to_string(i + 1) + " (" + std::string(c.name) + ") " +
                  (c.kind == read_as::integer ? "what the service cannot read as a whole number"
                                               : "NULL, which the service cannot read as a text") +
                  ": " + std::string(rule.unreadable) + " (mend or delete them with the sqlite3 shell)");
        }
        return all_read;
    }

    void users() {
        struct user {
            std::int64_t uid;
            std::string name;
            bool hashed;
        };
        std::vector<user> all;
        auto read = db_.each_row("SELECT * FROM users ORDER BY rowid", {}, [&](const row_view& row) {
            if (row.columns() == 4) all.push_back({row.integer(0), row.text(1), row.text(2).starts_with(argon2id_prefix)});
        });
        if (!read) return;  // the table's own finding says why
        std::map<std::string, std::vector<std::int64_t>> by_name;
        for (const user& u : all) by_name[u.name].push_back(u.uid);
        for (const auto& [name, uids] : by_name) {
            if (uids.size() < 2) continue;
            std::string others;
            for (std::size_t i = 1; i < uids.size(); ++i) others += (i > 1 ? ", " : "") + std::to_string(uids[i]);
            error(std::to_string(uids.size()) + " users are named " + shown(name) + " (uids " +
                  std::to_string(uids.front()) + ", " + others + "): only uid " + std::to_string(uids.front()) +
                  " can log in (tally-admin rename-user --uid UID NEW, or remove-user --uid UID)");
        }
        for (const user& u : all) {
            if (u.hashed) continue;
            const bool unique = by_name[u.name].size() == 1;
            warning("user " + std::to_string(u.uid) + " (" + shown(u.name) + ") has the password stored as typed: " +
                    (unique ? "tally-admin set-password " + shown(u.name) : "tally-admin set-password --uid " + std::to_string(u.uid)) +
                    " stores it hashed");
        }
    }

    // History rows whose uid no user has, or whose tid no task has: warnings, as they may be left from a
    // user or a task removed since; the service records and lists them like any other. Only when every
    // value of the three tables reads: an unreadable uid would name a user it is not.
    void strays() {
        constexpr std::size_t most_shown = 10;
        std::set<std::int64_t> uids, tids;
        // by position, as the service reads them
        if (!db_.each_row("SELECT * FROM users", {}, [&](const row_view& row) { uids.insert(row.integer(0)); })) return;
        if (!db_.each_row("SELECT * FROM activities", {}, [&](const row_view& row) { tids.insert(row.integer(0)); })) return;
        struct stray {
            std::int64_t rows = 0;
            std::int64_t first_row = 0;
        };
        std::map<std::int64_t, stray> by_uid, by_tid;
        std::int64_t row_number = 0;
        auto walked = db_.each_row("SELECT * FROM history", {}, [&](const row_view& row) {
            ++row_number;
            for (auto [column, known, found] : {std::tuple{0, &uids, &by_uid}, std::tuple{1, &tids, &by_tid}}) {
                const std::int64_t id = row.integer(column);
                if (known->contains(id)) continue;
                stray& s = (*found)[id];
                if (s.rows++ == 0) s.first_row = row_number;
            }
        });
        if (!walked) return;
        for (auto [what, found, owner] : {std::tuple{"uid", &by_uid, "user"}, std::tuple{"tid", &by_tid, "task"}}) {
            std::size_t shown_ones = 0;
            for (const auto& [id, s] : *found) {
                if (shown_ones++ == most_shown) break;
                const bool one = s.rows == 1;
                warning((one ? std::string("1 row") : std::to_string(s.rows) + " rows") + " of table history (the first is row " +
                        std::to_string(s.first_row) + ") " + (one ? "names " : "name ") + what + " " + std::to_string(id) +
                        ", which no " + owner + " has: left from a " + owner + " removed since, or recorded for none");
            }
            if (found->size() > most_shown)
                warning("table history names " + std::to_string(found->size() - most_shown) + " more " + what +
                        "s that no " + owner + " has");
        }
    }

    ledger& db_;
    std::vector<finding> findings_;
};

}  // namespace

std::vector<finding> check_ledger(ledger& db) { return checker(db).run(); }

std::string shape_problem(const std::filesystem::path& db, std::string_view table, int columns, int wanted) {
    return db.string() + ": table " + std::string(table) + " has " + std::to_string(columns) +
           " columns where the service reads " + std::to_string(wanted) + " (tally-admin check says what to do)";
}

done check_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    const std::vector<finding> findings = check_ledger(*db);
    int errors = 0, warnings = 0;
    for (const finding& f : findings) {
        const bool is_error = f.how == finding::weight::error;
        (is_error ? errors : warnings) += 1;
        std::cout << (is_error ? "error: " : "warning: ") << f.text << "\n";
    }
    const auto counted = [](int n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
    if (findings.empty()) std::cout << call.db.string() << ": no problems found\n";
    else std::cout << call.db.string() << ": " << counted(errors, "error") << ", " << counted(warnings, "warning") << "\n";
    if (errors > 0) return failure("the service would fail on " + call.db.string());
    return {};
}

}  // namespace tally::admin
