// The template language's printf padding a wide field, beside the same bytes appended directly.
// Both are run at widths from a thousand to the largest allowed, with the fitted complexity:
// printf must stay O(N) in the width (it once inserted each padding zero on its own, O(N²)), and
// within a small factor of the direct append.
//
// Loading a template of N nested range loops ({{range 0}} N times, {{.}}, {{end}} N times: nothing
// runs, so the time is parsing and escaping), beside parsing alone, at N from 20 to 1,000: escaping
// must stay O(N) (it was O(2^N): 10.9 s at N=20) and well under 50 ms at N=200.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/format.hpp"
#include "tmpl/parser.hpp"
#include "tmpl/template_set.hpp"

namespace {

using tally::tmpl::detail::value;

void printf_zero_padded(benchmark::State& state) {
    const std::string format = "%0" + std::to_string(state.range(0)) + "d";
    const std::vector<value> args{value::of_int(42)};
    for (auto _ : state) {
        std::string out = tally::tmpl::detail::sprintf(format, args);
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(printf_zero_padded)->RangeMultiplier(10)->Range(1000, 100000)->Arg(999999)->Complexity(benchmark::oN);

void append_zero_padded(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::string out;
        out.append(width - 2, '0');
        out += "42";
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(append_zero_padded)->RangeMultiplier(10)->Range(1000, 100000)->Arg(999999)->Complexity(benchmark::oN);

std::string nested_ranges(std::int64_t depth) {
    std::string text;
    for (std::int64_t i = 0; i < depth; ++i) text += "{{range 0}}";
    text += "{{.}}";
    for (std::int64_t i = 0; i < depth; ++i) text += "{{end}}";
    return text;
}

void load_nested_ranges(benchmark::State& state) {
    const std::string text = nested_ranges(state.range(0));
    for (auto _ : state) {
        tally::tmpl::template_set set;
        if (!set.parse("t", text) || !set.execute("t", [](std::string_view) { return true; })) {
            state.SkipWithError("the template did not load");
            return;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(load_nested_ranges)->Arg(20)->Arg(200)->Arg(1000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void parse_nested_ranges(benchmark::State& state) {
    const std::string text = nested_ranges(state.range(0));
    for (auto _ : state) {
        auto trees = tally::tmpl::detail::parse_text("t", text);
        benchmark::DoNotOptimize(trees);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(parse_nested_ranges)->Arg(20)->Arg(200)->Arg(1000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
