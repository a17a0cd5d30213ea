// The store's walk of a listing (query, next row, row read, release) beside the same walk written
// directly on SQLite's C interface, for the 50 tasks and for a history of 1,000 rows. Both compile
// their statement once and reset it after each walk (the store's connections keep their forms), and
// both run on one connection that stays open, opened without SQLite's mutex. At the end the ratio of
// the two is printed for each table: the store should stay within 1.3 times the direct walk.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/db_handle.hpp"

namespace {

namespace fs = std::filesystem;

// Members follow the column order of the activities table, because both read functions fill them
// by position.
struct task {
    std::int64_t TID = 0;
    std::string Name;
    std::int64_t Points = 0;
};

struct completion {
    std::int64_t UID = 0;
    std::int64_t TID = 0;
    std::string Time;
    std::int64_t PointsGained = 0;
};

// These counts both fill the tables and check each walk, so the two cannot drift apart.
constexpr int row_count = 50;
constexpr int history_count = 1000;
constexpr const char* listing = "SELECT * FROM activities";
constexpr const char* history = "SELECT * FROM history";

// One database file for the whole run, made before the first benchmark.
const fs::path& database() {
    // The initializer runs on the first call only, and later calls return the same path. Each
    // benchmark first calls this ahead of its loop, so filling the tables is never timed.
    static const fs::path file = [] {
        std::string dir = (fs::temp_directory_path() / "tally-store-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, which is why it gets the string's own
        // writable buffer.
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        const fs::path path = fs::path(dir) / "data.db";
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        std::string sql = "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT NOT NULL, points INTEGER NOT NULL);"
                          "CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, time TEXT NOT NULL,"
                          " pointsGained INTEGER NOT NULL);";
        // The insert leaves out tid, an INTEGER PRIMARY KEY, so SQLite numbers the rows itself,
        // from 1 to 50 in this new table. Row 3 is worth 15 points.
        for (int i = 1; i <= row_count; ++i)
            sql += "INSERT INTO activities (name, points) VALUES ('Task number " + std::to_string(i) + " of the list', " +
                   std::to_string(i * 5) + ");";
        // Row 20, for example, gets uid 1, taskid 21, the time 2024-05-12T10:30:00.000Z and 105
        // points. Days stay within 10 to 27 and minutes within 10 to 59, so each time is well
        // formed.
        for (int i = 0; i < history_count; ++i)
            sql += "INSERT INTO history VALUES (" + std::to_string(1 + i % 20) + ", " + std::to_string(1 + i % 50) +
                   ", '2024-05-" + std::to_string(10 + i % 18) + "T10:" + std::to_string(10 + i % 50) + ":00.000Z', " +
                   std::to_string(5 * (1 + i % 50)) + ");";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_close(db);
        return path;
    }();
    return file;
}

// Left undefined on purpose of use: a walk over a row type without a specialization below does not
// compile. A specialization supplies the query, the expected row count and one read overload for
// each side.
template <class Row>
struct table;
template <>
struct table<task> {
    static constexpr const char* sql = listing;
    static constexpr std::size_t rows = row_count;
    static auto read(const tally::store::result_set& r, task& t) { return r.read_into(t.TID, t.Name, t.Points); }
    static void read(sqlite3_stmt* s, task& t) {
        t.TID = sqlite3_column_int64(s, 0);
        // SQLite owns the text and may drop it at the next step, so assign copies it out, taking
        // the length from SQLite instead of searching for a terminator.
        t.Name.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
        t.Points = sqlite3_column_int64(s, 2);
    }
};
template <>
struct table<completion> {
    static constexpr const char* sql = history;
    static constexpr std::size_t rows = history_count;
    static auto read(const tally::store::result_set& r, completion& c) {
        return r.read_into(c.UID, c.TID, c.Time, c.PointsGained);
    }
    static void read(sqlite3_stmt* s, completion& c) {
        c.UID = sqlite3_column_int64(s, 0);
        c.TID = sqlite3_column_int64(s, 1);
        c.Time.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)), static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
        c.PointsGained = sqlite3_column_int64(s, 3);
    }
};

template <class Row>
void store_walk(benchmark::State& state) {
    tally::store::db_handle db("sqlite3", database().string());
    std::vector<Row> rows_read;
    for (auto _ : state) {
        // clear keeps the vector's capacity, so after the first walk neither side pays for growing
        // it. The direct walk does the same.
        rows_read.clear();
        auto rows = db.query(table<Row>::sql);
        if (!rows) {
            state.SkipWithError(rows.error().text.c_str());
            return;
        }
        while (rows->next()) {
            Row r;
            if (auto read = table<Row>::read(*rows, r); !read) {
                state.SkipWithError(read.error().text.c_str());
                return;
            }
            rows_read.push_back(std::move(r));
        }
        // Releasing belongs to the timed walk, as the counterpart of sqlite3_reset in direct_walk.
        rows->release();
        // A walk that ends early shows up here as a short count. The run is then marked as failed,
        // and the reporter leaves it out of the mean.
        if (rows_read.size() != table<Row>::rows) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows_read.data());
    }
}

template <class Row>
void direct_walk(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database().c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
    sqlite3_exec(db, "PRAGMA busy_timeout = 5000; PRAGMA locking_mode = NORMAL; PRAGMA synchronous = NORMAL;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long and reused. The -1
    // makes it read the SQL up to its terminating null.
    if (sqlite3_prepare_v3(db, table<Row>::sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        // The message belongs to the connection, so it has to be handed over before the close.
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return;
    }
    std::vector<Row> rows_read;
    for (auto _ : state) {
        rows_read.clear();
        // Any result other than a row ends the loop, an error as well as the normal end; the count
        // check below tells them apart.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row r;
            table<Row>::read(statement, r);
            rows_read.push_back(std::move(r));
        }
        // Rewinds the statement so that the next iteration steps from the first row again, and
        // ends the read that this walk held open.
        sqlite3_reset(statement);
        if (rows_read.size() != table<Row>::rows) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows_read.data());
    }
    // The statement goes first, since a connection closed by sqlite3_close_v2 lingers until its
    // last statement is finalized.
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}

// The explicit names replace the templated ones. main builds its lookups from store_walk and
// direct_walk plus an empty or _history suffix, so a renamed benchmark would lose its ratio line.
BENCHMARK(store_walk<task>)->Name("store_walk");
BENCHMARK(direct_walk<task>)->Name("direct_walk");
BENCHMARK(store_walk<completion>)->Name("store_walk_history");
BENCHMARK(direct_walk<completion>)->Name("direct_walk_history");

// Keeps each benchmark's mean time per walk (over its repetitions) so that the ratio can be printed
// after the table.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows such as the mean or median would count the same repetitions twice,
            // and a failed run has no usable time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // A first sight of the name starts both at zero. Two repetitions of 10 and 14 leave a
            // sum of 24 and a count of 2, so mean gives 12.
            auto& [sum, count] = totals[run.run_name.function_name];
            sum += run.GetAdjustedRealTime();
            ++count;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Zero stands for no successful run, and main prints no ratio when either side returns it.
    double mean(const std::string& name) const {
        const auto at = totals.find(name);
        return at == totals.end() || at->second.second == 0 ? 0 : at->second.first / at->second.second;
    }

private:
    std::map<std::string, std::pair<double, int>> totals;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* suffix : {"", "_history"}) {
        const double store = reporter.mean(std::string("store_walk") + suffix);
        const double direct = reporter.mean(std::string("direct_walk") + suffix);
        if (store > 0 && direct > 0)
            std::printf("store walk / direct walk%s: %.2fx (aim: within 1.30x)\n", suffix, store / direct);
    }
    // The walks have ended by now, so the whole temporary directory can go. The error code
    // overload keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove_all(database().parent_path(), ec);
    benchmark::Shutdown();
    return 0;
}
