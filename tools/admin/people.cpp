/*
 * Writes the names of a database's users and former users to a JSON file in a directory beside the
 * one that holds the database. publish_after_change first asks people_file_for whether the
 * database lies in such a place, and publish_people then gathers the list through published_people
 * and replaces the file. The list is complete before anything is written, so a failed read leaves
 * the old file as it was.
 */
#include "tools/admin/people.hpp"

#include "accounts/session_user.hpp"
#include "tools/admin/check.hpp"
#include "tools/admin/files.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace fs = std::filesystem;

person person_from(const row_view& row) {
    // A row of three columns or fewer has no role to read, and its person counts as no admin.
    return {row.integer(0), row.text(1), row.columns() > 3 && row.text(3) == accounts::admin_role};
}

std::optional<fs::path> people_file_for(const fs::path& db_file) {
    // lexically, so that a database/ that is a link still counts as the service's
    const fs::path directory = fs::absolute(db_file).lexically_normal().parent_path();
    // The path was made absolute first, so a bare data.db given from inside X/database still has a
    // directory name to compare.
    if (directory.filename() != "database") return std::nullopt;
    return directory.parent_path() / "scripts" / "people.json";
}

base::expected<std::vector<person>, admin_error> published_people(ledger& db) {
    std::vector<person> people;
    // An empty users table never runs the row callback, so this starting value is then what
    // shape_problem gets.
    int columns = columns_read("users");
    auto read = db.each_row("SELECT * FROM users ORDER BY 1", {}, [&](const row_view& row) {
        columns = row.columns();
        people.push_back(person_from(row));
    });
    if (!read) return failure("names not published: " + read.error().text);
    if (auto wrong = shape_problem(db.path(), "users", columns)) return failure("names not published: " + *wrong);
    auto kept = db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'former_users'");
    if (!kept) return base::unexpected(kept.error());
    if (*kept == 1) {
        read = db.each_row(accounts::read_former_users_sql, {}, [&](const row_view& row) {
            // No role is given here, so a former user keeps the default of the third member.
            people.push_back({row.integer(0), row.text(1)});
        });
        if (!read) return failure("names not published: " + read.error().text);
    }
    return people;
}

base::expected<fs::path, admin_error> publish_people(ledger& db) {
    const auto file = people_file_for(db.path());
    if (!file)
        return failure(quoted_path(db.path()) + " is not in a database/ directory, so no service shows its names");
    auto people = published_people(db);
    if (!people) return base::unexpected(people.error());
    std::error_code ec;
    // Makes one level only; a directory that is there already is no error and leaves ec clear.
    fs::create_directory(file->parent_path(), ec);
    if (ec) return failure("cannot make " + quoted_path(file->parent_path()) + ": " + system_error_text(ec.value()));
    // the service runs as a user of its own, which must read what an administrator writes
    if (auto written = replace_file(*file, people_json(std::move(*people)), 0644); !written) return base::unexpected(written.error());
    return *file;
}

done publish_after_change(ledger& db) {
    if (!people_file_for(db.path())) return {};
    auto published = publish_people(db);
    if (!published)
        return failure(published.error().text + "; the change to the database stands (tally-admin publish-names tries again)");
    return {};
}

}  // namespace tally::admin
