#pragma once
// The rules for the names of people and tasks that tally-admin (and the page, where it adds people or
// tasks) takes: a name is stored in Unicode's composed form (NFC), so that one name has one spelling
// in bytes, which is what the login compares; it may not start or end with white space, nor hold a
// control or format character (a zero-width space, a right-to-left override), which would make two
// names look alike or a listing lie; and a person's name may not look like another person's once
// letter case and confusable characters are folded (Unicode TR39 skeletons, ICU's uspoof), so that
// nobody can pass for someone else in the names the page shows.
//
// On ICU (libicu), which carries the Unicode data; a library of its own, so that only what checks
// names links it. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tally::accounts {

// Why a name was refused, in words that can follow "NAME ": "must not be empty".
struct name_refusal {
    std::string why;
};

// `text` in NFC, or why it is no name: empty, not UTF-8, white space at either end, a control or
// format character anywhere.
base::expected<std::string, name_refusal> normalized_name(std::string_view text);

// A task's name: a name as above, of at most longest_task_name characters (text_bounds.hpp).
base::expected<std::string, name_refusal> normalized_task_name(std::string_view text);

// What two names are compared by for looking alike: the TR39 skeleton of the name, and that of the
// name case-folded. Both count: folding first tells "ALICE" from "alice" no more, skeletons first
// tell "aIice" (a capital I) from "alice" no more, and each misses what the other finds.
struct look_alike_keys {
    std::string as_written;
    std::string case_folded;
};
// Requires: UTF-8 text (a name that normalized_name took); other text is its own key.
look_alike_keys look_alike_keys_of(std::string_view name);
inline bool looks_alike(const look_alike_keys& a, const look_alike_keys& b) {
    return a.as_written == b.as_written || a.case_folded == b.case_folded;
}

// Whether `c` is a format character (Unicode's Cf: zero-width spaces and joiners, direction marks and
// overrides): invisible, so listings show it escaped.
bool is_format_character(char32_t c);

}  // namespace tally::accounts
