// The commands on the database file as a whole: init, demo, upgrade, backup, export-history.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "base/ascii.hpp"
#include "base/civil_date.hpp"
#include "tools/admin/check.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/due.hpp"
#include "tools/admin/csv.hpp"
#include "tools/admin/files.hpp"
#include "tools/admin/ledger.hpp"
#include "tools/admin/password.hpp"
#include "tools/admin/people.hpp"
#include "tools/admin/schedule.hpp"
#include "tools/admin/schema.hpp"
#include "tools/admin/text_rules.hpp"
#include "tools/admin/tokens.hpp"

namespace tally::admin {
namespace fs = std::filesystem;
namespace {

// Makes the database at `path` (and its directory) at the latest version. A file that holds tables
// already is refused; an existing file without tables (as the service leaves a missing one) is
// filled. A file this call created is removed again when it fails.
done init_database(const fs::path& path) {
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    if (!existed && path.has_parent_path() && !fs::exists(path.parent_path(), ec)) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return failure("cannot make " + quoted_path(path.parent_path()) + ": " + system_error_text(ec.value()));
    }
    done made = [&]() -> done {
        auto db = ledger::open_or_create(path);
        if (!db) return base::unexpected(db.error());
        auto tables = db->table_count();
        if (!tables) return base::unexpected(tables.error());
        if (*tables > 0) return failure(quoted_path(path) + " already holds tables; not overwriting it");
        auto transaction = write_transaction::begin(*db);
        if (!transaction) return base::unexpected(transaction.error());
        if (auto filled = move_forward(*db, 0); !filled) return filled;
        return transaction->commit();
    }();
    if (!made && !existed) fs::remove(path, ec);
    return made;
}

struct demo_user {
    std::string_view name, password, role;
};

// The instant, as the page writes one ("2024-05-01T18:30:00.000Z"), of `hour`:`minute` local time on
// the day `days_ago` days before today.
std::string local_time_text(int days_ago, int hour, int minute) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday -= days_ago;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t then = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&then, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

struct demo_completion {
    int days_ago;
    int hour, minute;
    std::int64_t uid, tid;
};

// Two weeks of a household: the dishes every evening and dinner most days, by turns; the rubbish
// every three days (last done four days ago, so it is a day overdue today); the living room once a
// week; the plants every few days; and bob's movie night, paid for with his points. Tids and uids are
// those of the tasks and users as the demo inserts them.
std::vector<demo_completion> demo_history() {
    std::vector<demo_completion> done;
    for (int d = 14; d >= 1; --d) {
        done.push_back({d, 20, 15, d % 3 + 1, 1});
        if (d % 2 == 0 || d == 1) done.push_back({d, 18, 30, (d / 2) % 3 + 1, 5});
    }
    for (int d : {13, 10, 7, 4}) done.push_back({d, 8, 0, d % 2 == 0 ? 2 : 3, 2});
    for (auto [d, uid] : {std::pair{12, 3}, std::pair{5, 1}}) done.push_back({d, 11, 0, uid, 3});
    for (int d : {14, 11, 9, 6, 3}) done.push_back({d, 9, 30, d == 6 ? 1 : 2, 4});
    done.push_back({2, 21, 0, 2, 6});
    // in the order the days went by, as the service would have stored them
    std::stable_sort(done.begin(), done.end(), [](const demo_completion& a, const demo_completion& b) {
        return a.days_ago != b.days_ago ? a.days_ago > b.days_ago : a.hour * 60 + a.minute < b.hour * 60 + b.minute;
    });
    return done;
}

// The demo's tasks, users, schedules and history, inserted in one transaction into a database just made.
done fill_demo(const fs::path& path) {
    static constexpr std::pair<std::string_view, std::int64_t> tasks[] = {
        {"Wash the dishes", 10}, {"Take out the rubbish", 5}, {"Vacuum the living room", 15},
        {"Water the plants", 3}, {"Cook dinner", 20}, {"Movie night", -50}, {"Ice cream run", -15},
    };
    static constexpr demo_user users[] = {
        {"alice", "alice-pass", "admin"},
        {"bob", "bob-pass", "member"},
        {"carol", "carol-pass", "member"},
    };
    // hashing is slow on purpose: it happens before the write transaction starts
    std::vector<std::string> hashes;
    for (const demo_user& user : users) {
        auto hashed = hash_password(std::string(user.password));
        if (!hashed) return base::unexpected(hashed.error());
        hashes.push_back(std::move(*hashed));
    }
    auto db = ledger::open(path, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    for (const auto& [name, points] : tasks)
        if (auto added = db->run("INSERT INTO activities (name, points) VALUES (?, ?)", {name, points}); !added)
            return base::unexpected(added.error());
    for (std::size_t i = 0; i < std::size(users); ++i)
        if (auto added = db->run("INSERT INTO users (name, password, role) VALUES (?, ?, ?)",
                                 {users[i].name, hashes[i], users[i].role});
            !added)
            return base::unexpected(added.error());
    // the living room once a week, as the household says; the rest learn their rhythm
    if (auto set = db->run("INSERT INTO schedules (tid, days) VALUES (3, 7)"); !set) return base::unexpected(set.error());
    for (const demo_completion& c : demo_history()) {
        const std::int64_t points = tasks[c.tid - 1].second;
        if (auto added = db->run("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
                                 {c.uid, c.tid, local_time_text(c.days_ago, c.hour, c.minute), points});
            !added)
            return base::unexpected(added.error());
    }
    return transaction->commit();
}

// Copies the whole of `source` into the empty database `target` with SQLite's online backup, in one
// step, so that the copy is one consistent state even while the service writes; a lock that a
// writer holds is waited for. Gives the number of pages copied.
base::expected<int, admin_error> copy_database(ledger& source, sqlite3* target, const fs::path& target_path) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source.handle(), "main");
    if (!backup) return failure(quoted_path(target_path) + ": " + sqlite3_errmsg(target));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rc;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int pages = sqlite3_backup_pagecount(backup);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return failure(quoted_path(source.path()) + ": the backup did not finish: " + sqlite3_errstr(rc));
    return pages;
}

// What SQLite's integrity check finds wrong with the copy at `copy` that was made of `source`: a
// failure naming the first problem, with what to do about the source.
done check_copy(const fs::path& source, const fs::path& copy) {
    auto made = ledger::open(copy, ledger::access::read_only);
    if (!made) return base::unexpected(made.error());
    const std::vector<std::string> problems = made->integrity_problems();
    if (problems.empty()) return {};
    return failure(quoted_path(source) + " is damaged (SQLite's integrity check of its copy: " + quoted_value(problems.front()) +
                   "): " + damaged_file_advice(source));
}

// Copies `source` into the new file `target_path`, readable by its owner only (it holds the password
// hashes), never overwriting a file, and checks the copy with SQLite's integrity check (unless told
// not to: the file as it was before a restore is kept, damaged or not); a copy that fails either is
// removed. Gives the number of pages copied.
enum class check_after { integrity, none };

base::expected<int, admin_error> back_up(ledger& source, const fs::path& target_path,
                                         check_after check = check_after::integrity) {
    auto fd = create_new_file(target_path, 0600);
    if (!fd) return base::unexpected(fd.error());
    ::close(*fd);
    base::expected<int, admin_error> copied = failure(quoted_path(target_path) + ": out of memory");
    {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(target_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) copied = copy_database(source, raw, target_path);
        else if (raw) copied = failure(quoted_path(target_path) + ": " + sqlite3_errmsg(raw));
        sqlite3_close_v2(raw);
    }
    if (copied && check == check_after::integrity)
        if (auto sound = check_copy(source.path(), target_path); !sound) copied = base::unexpected(sound.error());
    if (!copied) {
        std::error_code ec;
        fs::remove(target_path, ec);
    }
    return copied;
}

// Where upgrade (or restore) puts the file as it was, beside it: data.db.before-upgrade-20260131-143000.
fs::path default_backup_path(const fs::path& db, std::string_view what = "upgrade") {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::path backup = db;
    backup += ".before-" + std::string(what) + "-" + std::string(stamp);
    return backup;
}

// --keep DAYSd,WEEKSw: how many daily and weekly copies a directory of backups keeps.
struct keep_rule {
    int daily = 0;
    int weekly = 0;
};

base::expected<keep_rule, admin_error> parse_keep(const std::string& text) {
    keep_rule rule;
    bool any = false;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, end - at);
        int n = 0;
        const auto [stop, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        const char unit = stop < part.data() + part.size() ? *stop : '\0';
        int& slot = unit == 'd' ? rule.daily : rule.weekly;
        if (part.size() < 2 || ec != std::errc() || stop + 1 != part.data() + part.size() || (unit != 'd' && unit != 'w') ||
            n < 1 || n > 1000 || slot != 0)
            return value_error("--keep takes daily and weekly copies to keep, as 7d,4w (7d or 4w alone too): not " +
                               quoted_value(text));
        slot = n;
        any = true;
        at = end + 1;
    }
    if (!any) return value_error("--keep takes daily and weekly copies to keep, as 7d,4w");
    return rule;
}

// A copy in a directory of kept backups: tally-YYYY-MM-DD.db, the day it was made.
struct kept_copy {
    std::int64_t day;  // days since 1970-01-01
    fs::path path;
};

std::optional<std::int64_t> day_of_copy(const std::string& name) {
    static const std::regex form(R"(tally-(\d{4})-(\d{2})-(\d{2})\.db)");
    std::smatch m;
    if (!std::regex_match(name, m, form)) return std::nullopt;
    const int year = std::stoi(m[1]);
    const unsigned month = static_cast<unsigned>(std::stoi(m[2])), day = static_cast<unsigned>(std::stoi(m[3]));
    if (month < 1 || month > 12 || day < 1 || day > base::days_in_month(year, month)) return std::nullopt;
    return base::days_from_civil(year, month, day);
}

std::string copy_name(std::int64_t day) {
    const base::civil_date d = base::civil_from_days(day);
    char name[32];
    std::snprintf(name, sizeof name, "tally-%04lld-%02u-%02u.db", static_cast<long long>(d.year), d.month, d.day);
    return name;
}

// The copies that `rule` keeps of `copies`: the newest `daily`, and the newest of each of the newest
// `weekly` weeks (Monday to Sunday) that have one; a copy may count for both.
std::set<fs::path> copies_kept(std::vector<kept_copy> copies, const keep_rule& rule) {
    std::sort(copies.begin(), copies.end(), [](const kept_copy& a, const kept_copy& b) { return a.day > b.day; });
    std::set<fs::path> kept;
    std::set<std::int64_t> weeks;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (static_cast<int>(i) < rule.daily) kept.insert(copies[i].path);
        // 1970-01-01 was a Thursday: three days more start the weeks on Mondays
        const std::int64_t week = base::floor_div(copies[i].day + 3, 7);
        if (static_cast<int>(weeks.size()) < rule.weekly && weeks.insert(week).second) kept.insert(copies[i].path);
    }
    return kept;
}

// backup --keep RULE DIR: today's copy in DIR (made and checked, unless there is one), then the copies
// that the rule no longer keeps removed. Other files in DIR are never touched.
done back_up_kept(const invocation& call, const keep_rule& rule, const fs::path& directory) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        fs::create_directories(directory, ec);
        if (ec) return failure("cannot make " + quoted_path(directory) + ": " + system_error_text(ec.value()));
        fs::permissions(directory, fs::perms::owner_all, ec);
    }
    const std::int64_t today = local_day(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const fs::path copy = directory / copy_name(today);
    if (fs::exists(copy, ec)) {
        std::cout << "today's copy " << quoted_path(copy) << " exists already; kept it\n";
    } else {
        auto source = ledger::open(call.db, ledger::access::read_only);
        if (!source) return base::unexpected(source.error());
        auto copied = back_up(*source, copy);
        if (!copied) return base::unexpected(copied.error());
        std::cout << "backed up " << quoted_path(call.db) << " to " << quoted_path(copy) << " (" << *copied
                  << (*copied == 1 ? " page" : " pages") << ", checked)\n";
    }
    std::vector<kept_copy> copies;
    for (const auto& entry : fs::directory_iterator(directory, ec))
        if (auto day = day_of_copy(entry.path().filename().string()); day && entry.is_regular_file())
            copies.push_back({*day, entry.path()});
    if (ec) return failure("cannot list " + quoted_path(directory) + ": " + system_error_text(ec.value()));
    const std::set<fs::path> kept = copies_kept(copies, rule);
    std::sort(copies.begin(), copies.end(), [](const kept_copy& a, const kept_copy& b) { return a.day < b.day; });
    for (const kept_copy& c : copies) {
        if (kept.contains(c.path)) continue;
        if (!fs::remove(c.path, ec) || ec)
            return failure("cannot remove " + quoted_path(c.path) + ": " + system_error_text(ec.value()));
        std::cout << "removed " << quoted_path(c.path) << ", which the " << rule.daily << " daily and " << rule.weekly
                  << " weekly copies kept do not include\n";
    }
    return {};
}

// The checked working copy that a restore puts in place: `file` copied beside the database (so that
// the swap stays on one file system), checked, moved to the latest version, its sessions ended and
// the tokens that the live database no longer holds revoked.
base::expected<fs::path, admin_error> prepare_restore(const fs::path& file, const fs::path& db) {
    auto source = ledger::open(file, ledger::access::read_only);
    if (!source) return base::unexpected(source.error());
    const std::vector<std::string> problems = source->integrity_problems();
    if (!problems.empty())
        return failure(quoted_path(file) + " is damaged (SQLite's integrity check: " + quoted_value(problems.front()) +
                       "): it cannot be restored; try an older copy");
    auto form = form_of(*source);
    if (!form) return base::unexpected(form.error());
    if (form->recorded > latest_version())
        return failure(quoted_path(file) + " is at version " + std::to_string(form->recorded) +
                       ", made by a newer tally-admin; this one knows versions up to " + std::to_string(latest_version()));
    if (form->version == 0) return failure(quoted_path(file) + " is no Tally database (tally-admin check says more)");
    fs::path working = db;
    working += ".restoring-" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove(working, ec);
    if (auto copied = back_up(*source, working); !copied) return base::unexpected(copied.error());
    done ready = [&]() -> done {
        auto copy = ledger::open(working, ledger::access::read_write);
        if (!copy) return base::unexpected(copy.error());
        auto transaction = write_transaction::begin(*copy);
        if (!transaction) return base::unexpected(transaction.error());
        if (needs_upgrade(*form))
            if (auto moved = move_forward(*copy, form->version); !moved) return moved;
        // a session that was ended after the copy was made must not come back with it, nor a token
        // revoked since (those that the database still holds keep working)
        if (auto ended = copy->run("DELETE FROM sessions"); !ended) return base::unexpected(ended.error());
        if (auto revoked = keep_tokens_still_held(*copy, db); !revoked) return base::unexpected(revoked.error());
        if (auto committed = transaction->commit(); !committed) return committed;
        for (const finding& f : check_ledger(*copy))
            if (f.how == finding::weight::error)
                return failure(quoted_path(file) + " would make the service fail: " + f.text);
        return {};
    }();
    if (!ready) {
        fs::remove(working, ec);
        return base::unexpected(ready.error());
    }
    return working;
}

// Copies the bytes of the database file of `db` into the new file `to` (owner only), flushed to
// disk, read through the connection's own descriptor: opening and closing the file anew would give
// up every POSIX lock this process holds on it (the lock the restore holds among them). A copy that
// fails is removed.
done copy_bytes(ledger& db, const fs::path& to) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return failure(quoted_path(db.path()) + ": SQLite gave no file to read");
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return failure("cannot read " + quoted_path(db.path()));
    auto out = create_new_file(to, 0600);
    if (!out) return base::unexpected(out.error());
    done copied;
    std::vector<char> buffer(1 << 20);
    for (sqlite3_int64 at = 0; copied && at < size;) {
        const int n = static_cast<int>(std::min<sqlite3_int64>(static_cast<sqlite3_int64>(buffer.size()), size - at));
        if (file->pMethods->xRead(file, buffer.data(), n, at) != SQLITE_OK) {
            copied = failure("cannot read " + quoted_path(db.path()));
            break;
        }
        if (auto written = write_all(*out, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written)
            copied = failure("cannot write " + quoted_path(to) + ": " + written.error().text);
        at += n;
    }
    if (copied && ::fsync(*out) != 0) copied = failure("cannot write " + quoted_path(to) + ": " + system_error_text(errno));
    if (::close(*out) != 0 && copied) copied = failure("cannot write " + quoted_path(to) + ": " + system_error_text(errno));
    if (!copied) {
        std::error_code ec;
        fs::remove(to, ec);
    }
    return copied;
}

// Puts the content of `working` into the live database `db` with SQLite's backup, in one write
// transaction of its own, so that the service (which may run) sees the old file or the new one and
// never a part; the file as it was goes to `kept` first, while that transaction holds the lock, so
// that no write of the service can fall between the copy and the swap. The backup's first step takes
// the exclusive lock and changes only the cache: with a rollback journal the file itself is then the
// last committed state, copied as it is (damaged or not); with a write-ahead log readers still read
// that state, and a reader copies it.
done swap_in(const fs::path& working, const fs::path& db, const fs::path& kept) {
    auto from = ledger::open(working, ledger::access::read_only);
    if (!from) return base::unexpected(from.error());
    auto into = ledger::open_or_create(db);
    if (!into) return base::unexpected(into.error());
    std::string journal;
    if (auto read = into->each_row("PRAGMA journal_mode", {}, [&](const row_view& row) { journal = row.text(0); }); !read)
        return read;
    sqlite3_backup* backup = sqlite3_backup_init(into->handle(), "main", from->handle(), "main");
    if (!backup) return into->error();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto step = [&](int pages) {
        int rc;
        while ((rc = sqlite3_backup_step(backup, pages)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (std::chrono::steady_clock::now() > give_up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return rc;
    };
    // a ledger has a page for each of its tables, so one page never finishes it
    int rc = step(1);
    done outcome;
    if (rc != SQLITE_OK) {
        outcome = failure(quoted_path(db) + ": the restore could not start: " + sqlite3_errstr(rc) + "; nothing was changed");
    } else if (base::iequals(journal, "wal")) {
        auto reader = ledger::open(db, ledger::access::read_only);
        if (!reader) outcome = base::unexpected(reader.error());
        else if (auto copied = back_up(*reader, kept, check_after::none); !copied) outcome = base::unexpected(copied.error());
    } else {
        outcome = copy_bytes(*into, kept);
    }
    if (outcome) rc = step(-1);
    sqlite3_backup_finish(backup);
    if (outcome && rc != SQLITE_DONE) {
        std::error_code ec;
        fs::remove(kept, ec);
        outcome = failure(quoted_path(db) + ": the restore did not finish (" + sqlite3_errstr(rc) + "); nothing was changed");
    }
    return outcome;
}

}  // namespace

done init_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    if (auto made = init_database(call.db); !made) return made;
    std::cout << "made " << quoted_path(call.db) << " at version " << latest_version() << "\n";
    return {};
}

done demo_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 0, ""); !ok) return ok;
    std::error_code ec;
    if (fs::exists(call.db, ec)) {
        auto db = ledger::open_or_create(call.db);
        if (!db) return base::unexpected(db.error());
        auto tables = db->table_count();
        if (!tables) return base::unexpected(tables.error());
        if (*tables > 0) {
            std::cout << quoted_path(call.db) << " exists; left as it is\n";
            return {};
        }
    }
    if (auto made = init_database(call.db); !made) return made;
    if (auto filled = fill_demo(call.db); !filled) return filled;
    std::cout << "made the demo database " << quoted_path(call.db)
              << " (users alice, bob and carol; passwords alice-pass, bob-pass, carol-pass; two weeks of history)\n";
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    if (auto names = publish_after_change(*db); !names) return names;
    if (!people_file_for(db->path())) return {};
    auto schedules = publish_schedule(*db);
    if (!schedules) return base::unexpected(schedules.error());
    return {};
}

done backup_command(const invocation& call) {
    if (call.keep) {
        if (auto ok = expect_arguments(call, 1, "--keep RULE and a DIRECTORY"); !ok) return ok;
        auto rule = parse_keep(*call.keep);
        if (!rule) return base::unexpected(rule.error());
        return back_up_kept(call, *rule, call.argument(0));
    }
    if (auto ok = expect_arguments(call, 1, "FILE"); !ok) return ok;
    const fs::path target_path = call.argument(0);
    auto source = ledger::open(call.db, ledger::access::read_only);
    if (!source) return base::unexpected(source.error());
    auto copied = back_up(*source, target_path);
    if (!copied) return base::unexpected(copied.error());
    std::cout << "backed up " << quoted_path(call.db) << " to " << quoted_path(target_path) << " (" << *copied
              << (*copied == 1 ? " page" : " pages") << ", checked)\n";
    return {};
}

done restore_command(const invocation& call) {
    if (auto ok = expect_arguments(call, 1, "FILE"); !ok) return ok;
    const fs::path file = call.argument(0);
    std::error_code ec;
    if (!fs::exists(file, ec)) return failure(quoted_path(file) + " does not exist");
    if (fs::exists(call.db, ec) && fs::equivalent(file, call.db, ec))
        return failure(quoted_path(file) + " is the database itself");
    auto working = prepare_restore(file, call.db);
    if (!working) return base::unexpected(working.error());
    const fs::path kept = default_backup_path(call.db, "restore");
    const bool existed = fs::exists(call.db, ec);
    done swapped = existed ? swap_in(*working, call.db, kept) : done{};
    if (swapped && !existed && ::rename(working->c_str(), call.db.c_str()) != 0)
        swapped = failure("cannot put " + quoted_path(call.db) + " in place: " + system_error_text(errno));
    fs::remove(*working, ec);
    if (!swapped) return swapped;
    std::cout << "restored " << quoted_path(call.db) << " from " << quoted_path(file) << " (checked, at version "
              << latest_version() << "; every session ended)";
    if (existed) std::cout << "; the file as it was is in " << quoted_path(kept);
    std::cout << "\n";
    // the names and rhythms the page shows are those of the restored file
    if (!people_file_for(call.db)) return {};
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    auto names = publish_people(*db);
    if (!names) return failure(names.error().text + "; the restore stands (tally-admin publish-names tries again)");
    auto schedules = publish_schedule(*db);
    if (!schedules) return failure(schedules.error().text + "; the restore stands (tally-admin publish-names tries again)");
    std::cout << "published the names in " << quoted_path(*names) << " and the schedules in " << quoted_path(*schedules) << "\n";
    return {};
}

done upgrade_command(const invocation& call) {
    if (call.argument_count() > 1) return usage_error("upgrade takes at most a BACKUP file");
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    const std::string file = quoted_path(call.db);
    // under the write lock from here to the commit: no other upgrade, and no write of the service,
    // comes between the look at the file, its backup and the change
    auto transaction = write_transaction::begin(*db);
    if (!transaction) return base::unexpected(transaction.error());
    const std::vector<std::string> problems = db->integrity_problems();
    if (!problems.empty())
        return failure(file + " is damaged (SQLite's integrity check: " + quoted_value(problems.front()) +
                       ") and was left as it is: " + damaged_file_advice(call.db));
    auto form = form_of(*db);
    if (!form) return base::unexpected(form.error());
    const std::string latest = std::to_string(latest_version());
    if (form->recorded > latest_version())
        return failure(file + " is at version " + std::to_string(form->recorded) +
                       ", made by a newer tally-admin; this one knows versions up to " + latest + " and leaves it as it is");
    if (form->version == 0)
        return failure(file + (form->recorded < 0 ? " records version " + std::to_string(form->recorded) +
                                                        ", which no tally-admin makes"
                                                  : " records no version and lacks the tables users, activities and "
                                                    "history, so it is no Tally database of any version") +
                       "; it was left as it is (tally-admin check says more)");
    if (!needs_upgrade(*form)) {
        std::cout << file << " is at version " << latest << " already; nothing to do\n";
        return {};
    }

    const fs::path backup_path = call.argument_count() == 1 ? fs::path(call.argument(0)) : default_backup_path(call.db);
    {
        // a connection of its own: the write lock of `db` still lets it read the file as it stands
        auto reader = ledger::open(call.db, ledger::access::read_only);
        if (!reader) return base::unexpected(reader.error());
        if (auto copied = back_up(*reader, backup_path); !copied)
            return failure(copied.error().text + "; the file was not upgraded");
    }
    if (auto moved = move_forward(*db, form->version); !moved)
        return failure(moved.error().text + "; nothing was changed (the backup is " + quoted_path(backup_path) + ")");
    if (auto committed = transaction->commit(); !committed)
        return failure(committed.error().text + "; nothing was changed (the backup is " + quoted_path(backup_path) +
                       ")");
    const std::string from = std::to_string(form->version) + (form->recorded == 0 ? " (not recorded)" : "");
    if (form->version == latest_version())
        std::cout << "recorded version " << latest << " in " << file << ", which held it without the record";
    else
        std::cout << "upgraded " << file << " from version " << from << " to version " << latest;
    std::cout << "; the file as it was is in " << quoted_path(backup_path) << "\n";
    return {};
}

done export_history_command(const invocation& call) {
    if (call.argument_count() > 1) return usage_error("export-history takes at most a FILE");
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    std::vector<history_line> lines;
    // one statement, so one consistent state of the file; in the order the service lists the history
    auto read = db->each_row(
        "SELECT h.time, h.uid, u.name, h.taskid, a.name, h.pointsGained FROM history AS h "
        "LEFT JOIN users AS u ON u.uid = h.uid LEFT JOIN activities AS a ON a.tid = h.taskid ORDER BY h.rowid",
        {}, [&](const row_view& row) {
            const auto named = [&](int column, const char* otherwise, std::int64_t id) {
                return sqlite3_value_type(row.value(column)) == SQLITE_NULL ? otherwise + std::to_string(id) : row.text(column);
            };
            lines.push_back({row.text(0), row.integer(1), named(2, "User ", row.integer(1)), row.integer(3),
                             named(4, "Task ", row.integer(3)), row.integer(5)});
        });
    const std::string csv = history_csv(lines);
    const std::size_t rows = lines.size();
    if (!read) return read;
    if (call.argument_count() == 0) {
        std::cout << csv;
        return {};
    }
    const fs::path file = call.argument(0);
    auto fd = create_new_file(file, 0644);
    if (!fd) return base::unexpected(fd.error());
    done written = write_all(*fd, csv);
    if (::close(*fd) != 0 && written) written = failure(system_error_text(errno));
    if (!written) {
        std::error_code ec;
        fs::remove(file, ec);
        return failure("cannot write " + quoted_path(file) + ": " + written.error().text);
    }
    std::cout << "wrote " << rows << (rows == 1 ? " completion" : " completions") << " to " << quoted_path(file) << "\n";
    return {};
}

}  // namespace tally::admin
