// Arbitrary bytes as template texts: parsing must fail cleanly or succeed, and whatever parses must
// escape and execute without crashing or running away. A NUL byte splits the input into two files
// of one set, so that definitions and calls cross files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tmpl/template_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t nul = input.find('\0');
    std::string_view first = input.substr(0, nul);
    std::string_view second = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);

    tally::tmpl::template_set set;
    if (!set.parse("a.html", first)) return 0;
    if (!second.empty() && !set.parse("b.html", second)) return 0;

    std::size_t written = 0;
    auto sink = [&written](std::string_view piece) {
        written += piece.size();
        return written < (1u << 20);  // a writer that gives up after a megabyte
    };
    int runs = 0;
    for (const std::string& name : set.names()) {
        if (++runs > 8) break;
        written = 0;
        auto first_run = set.execute(name, sink);
        written = 0;
        auto second_run = set.execute(name, sink);  // the escaped copy is reused: same verdict
        if (first_run.has_value() != second_run.has_value()) __builtin_trap();
    }
    return 0;
}
