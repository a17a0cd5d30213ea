#include "base/printable.hpp"

#include <algorithm>
#include <iterator>

namespace tally::base {
namespace {

struct code_range {
    char32_t lo, hi;
};

constexpr code_range printable_ranges[] = {
#include "base/unicode_printable.inc"
};

}  // namespace

bool is_printable(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7f;
    // the first range whose upper end is not below c holds it, if any does
    auto it = std::lower_bound(std::begin(printable_ranges), std::end(printable_ranges), c,
                               [](const code_range& r, char32_t v) { return r.hi < v; });
    return it != std::end(printable_ranges) && it->lo <= c;
}

}  // namespace tally::base
