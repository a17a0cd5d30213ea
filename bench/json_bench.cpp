// The json layer beside Boost.JSON on the service's two hot paths: binding a completeTask body, and
// writing the getHistory reply of a long history. After the table the run prints how many times as long
// Boost.JSON took as ours, in CPU time (above 1: ours is faster).

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/bind.hpp"
#include "json/write.hpp"
#include "main/records.hpp"

namespace {

namespace json = tally::json;

using tally::historyArray;
using tally::historyData;

// Both sides of the first comparison read this one text, and its length is the byte count each
// adds per iteration, so their bytes-per-second columns compare directly as well.
const std::string body = R"({"uid": 3, "tid": 7, "time": "2026-12-20T10:00:00.000Z", "pointsGained": 15})";
constexpr int rows = 1000;

// The rows depend on the index alone, so each call gives the same history. Row 50, for example,
// has uid 50 % 17 + 1 = 17, tid 50 % 29 + 1 = 22, minute 10 and 350 % 40 = 30 points. Minutes run
// from 10 to 59, so they need no zero padding.
historyArray make_history() {
    historyArray a;
    // The list has to exist before the loop reaches through it with ->.
    a.History.emplace();
    for (int i = 0; i < rows; ++i) {
        a.History->push_back({i % 17 + 1, i % 29 + 1, "2026-12-20T10:" + std::to_string(10 + i % 50) + ":00.000Z",
                              (i * 7) % 40});
    }
    return a;
}

// Copies the same rows under the reply's keys into Boost's own tree. It dereferences History
// unchecked, so the caller must pass a history whose list is present, as make_history does.
boost::json::value make_boost_history(const historyArray& a) {
    boost::json::array items;
    for (const historyData& h : *a.History) {
        items.push_back(boost::json::object{
            {"uid", h.UID}, {"tid", h.TID}, {"time", h.Time}, {"pointsGained", h.PointsGained}});
    }
    return boost::json::object{{"history", std::move(items)}};
}

// A fresh record for each iteration keeps a string buffer left by the previous binding from making
// the next one cheaper.
void bind_historyData(benchmark::State& state) {
    for (auto _ : state) {
        historyData h;
        const bool ok = json::bind(body, h).has_value();
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(bind_historyData);

// The result is a generic tree, and nothing is copied from it into a historyData, so Boost's side
// of this ratio is parsing alone.
void boost_parse_historyData(benchmark::State& state) {
    for (auto _ : state) {
        boost::json::value v = boost::json::parse(body);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(boost_parse_historyData);

void write_historyArray(benchmark::State& state) {
    const historyArray a = make_history();
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = json::to_indented(a);
        // The size stays the same on each pass, because the history is const, so the last one
        // stands for all in the byte count below.
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(write_historyArray);

void boost_serialize_historyArray(benchmark::State& state) {
    // The tree is built before the loop, which leaves only serialization in the measured time.
    const boost::json::value v = make_boost_history(make_history());
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = boost::json::serialize(v);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(boost_serialize_historyArray);

// Keeps each benchmark's CPU time per iteration (the median when repeated) for the ratios printed at the
// end; CPU time, since a busy machine stretches the wall-clock time of either side.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // The bare function name carries no suffix for a median, so the single runs and their
            // median share one key.
            const std::string& name = r.run_name.function_name;
            if (r.aggregate_name == "median") {
                times_[name] = r.GetAdjustedCPUTime();
                // Once a median is stored, later single runs no longer replace it. Without
                // repetitions there is no median, and the single run's time stands.
                medians_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !medians_[name]) {
                times_[name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const char* label, const std::string& ours, const std::string& theirs) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(theirs);
        // A benchmark left out by a filter has no entry, so its line is dropped; the last test
        // keeps the division from a zero time.
        if (a == times_.end() || b == times_.end() || a->second <= 0) return;
        // With ours at 200 ns and theirs at 300 ns this prints 1.50.
        std::printf("%-48s %.2f\n", label, b->second / a->second);
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nBoost.JSON's CPU time / ours:\n");
    // The names must match the registered functions exactly, or print_ratio finds nothing and
    // stays silent.
    reporter.print_ratio("bind historyData vs boost::json::parse", "bind_historyData", "boost_parse_historyData");
    reporter.print_ratio("write 1,000 rows vs boost::json::serialize", "write_historyArray",
                         "boost_serialize_historyArray");
    benchmark::Shutdown();
    return 0;
}
