// The template language's printf padding a wide field, beside the same bytes appended directly.
// Both are run at widths from a thousand to the largest allowed, with the fitted complexity:
// printf must stay O(N) in the width (it once inserted each padding zero on its own, O(N²)), and
// within a small factor of the direct append.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tmpl/format.hpp"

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

}  // namespace

BENCHMARK_MAIN();
