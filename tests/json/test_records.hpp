#pragma once
// What the json tests add to the service's own records (main/records.hpp): a record whose keys show
// the case folding, and a readable print of any record in failure messages.

#include <cstdint>
#include <ostream>
#include <string>

#include "json/record.hpp"
#include "json/write.hpp"

namespace tally {

// GoogleTest prints a record as its indented JSON text (members without a key do not show).
template <json::record R>
void PrintTo(const R& r, std::ostream* os) {
    *os << json::to_indented(r);
}

namespace json_test {

using tally::PrintTo;

// Keys with an s and a k, for the folding of U+017F and U+212A, and two keys that differ only in case.
struct folding {
    std::string Kind;
    std::int64_t Size = 0;
    std::string Upper;
    std::string Lower;
    static constexpr auto json_fields() {
        return json::fields(json::field("kind", &folding::Kind), json::field("size", &folding::Size),
                            json::field("aB", &folding::Upper), json::field("ab", &folding::Lower));
    }
    bool operator==(const folding&) const = default;
};

}  // namespace json_test
}  // namespace tally
