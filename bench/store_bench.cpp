// The store's walk of a 50-row listing (query, next row, row read, release) beside the same walk
// written directly on SQLite's C interface. Both compile their statement once and reset it after each
// walk (the store's connections keep their forms), and both run on one connection that stays open,
// opened without SQLite's mutex. At the end the ratio of the two is printed: the store should stay
// within 1.3 times the direct walk.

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

struct task {
    std::int64_t TID = 0;
    std::string Name;
    std::int64_t Points = 0;
};

constexpr int row_count = 50;
constexpr const char* listing = "SELECT * FROM activities";

// One database file for the whole run, made before the first benchmark.
const fs::path& database() {
    static const fs::path file = [] {
        std::string dir = (fs::temp_directory_path() / "tally-store-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        const fs::path path = fs::path(dir) / "data.db";
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        std::string sql = "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT NOT NULL, points INTEGER NOT NULL);";
        for (int i = 1; i <= row_count; ++i)
            sql += "INSERT INTO activities (name, points) VALUES ('Task number " + std::to_string(i) + " of the list', " +
                   std::to_string(i * 5) + ");";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_close(db);
        return path;
    }();
    return file;
}

void store_walk(benchmark::State& state) {
    tally::store::db_handle db("sqlite3", database().string());
    std::vector<task> tasks;
    for (auto _ : state) {
        tasks.clear();
        auto rows = db.query(listing);
        if (!rows) {
            state.SkipWithError(rows.error().text.c_str());
            return;
        }
        while (rows->next()) {
            task t;
            if (auto read = rows->read_into(t.TID, t.Name, t.Points); !read) {
                state.SkipWithError(read.error().text.c_str());
                return;
            }
            tasks.push_back(std::move(t));
        }
        rows->release();
        if (tasks.size() != row_count) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(tasks.data());
    }
}

void direct_walk(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database().c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
    sqlite3_exec(db, "PRAGMA busy_timeout = 5000; PRAGMA locking_mode = NORMAL; PRAGMA synchronous = NORMAL;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db, listing, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return;
    }
    std::vector<task> tasks;
    for (auto _ : state) {
        tasks.clear();
        while (sqlite3_step(statement) == SQLITE_ROW) {
            task t;
            t.TID = sqlite3_column_int64(statement, 0);
            t.Name.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
            t.Points = sqlite3_column_int64(statement, 2);
            tasks.push_back(std::move(t));
        }
        sqlite3_reset(statement);
        if (tasks.size() != row_count) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(tasks.data());
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}

BENCHMARK(store_walk);
BENCHMARK(direct_walk);

// Keeps each benchmark's mean time per walk (over its repetitions) so that the ratio can be printed
// after the table.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto& [sum, count] = totals[run.run_name.function_name];
            sum += run.GetAdjustedRealTime();
            ++count;
        }
        ConsoleReporter::ReportRuns(runs);
    }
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
    const double store = reporter.mean("store_walk"), direct = reporter.mean("direct_walk");
    if (store > 0 && direct > 0)
        std::printf("store walk / direct walk: %.2fx (aim: within 1.30x)\n", store / direct);
    std::error_code ec;
    fs::remove_all(database().parent_path(), ec);
    benchmark::Shutdown();
    return 0;
}
