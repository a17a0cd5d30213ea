/*
 * Plain value records that name their JSON keys in a static json_fields, which pairs each key with
 * a pointer to member. Test assertions use the other two parts: memberwise equality decides
 * whether a record matches, and stream output shows its values when it does not. taskArray holds
 * task values, so comparing or printing it goes through the same operations of task.
 */
#pragma once
// Records for the json tests, shaped like the service's own wire records.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace json_test {

struct task {
    std::int64_t TID = 0;
    std::string Name;
    std::int64_t Points = 0;
    static constexpr auto json_fields() {
        return tally::json::fields(tally::json::field("tid", &task::TID), tally::json::field("name", &task::Name),
                                   tally::json::field("points", &task::Points));
    }
    bool operator==(const task&) const = default;
};

struct taskArray {
    // An absent list and an empty one are different values: they compare unequal, and print as
    // taskArray{absent} and taskArray{}.
    std::optional<std::vector<task>> Tasks;
    static constexpr auto json_fields() { return tally::json::fields(tally::json::field("tasks", &taskArray::Tasks)); }
    bool operator==(const taskArray&) const = default;
};

// Password has no JSON form: it is neither bound nor written.
struct loginOutput {
    std::int64_t UID = 0;
    std::string Name;
    std::string Password;
    std::string Role;
    static constexpr auto json_fields() {
        return tally::json::fields(tally::json::field("uid", &loginOutput::UID),
                                   tally::json::field("name", &loginOutput::Name),
                                   tally::json::field("role", &loginOutput::Role));
    }
    // Equality covers Password too, so records with the same JSON keys and values can still
    // compare unequal.
    bool operator==(const loginOutput&) const = default;
};

// Keys with an s and a k, for the folding of U+017F and U+212A, and two keys that differ only in case.
struct folding {
    std::string Kind;
    std::int64_t Size = 0;
    std::string Upper;
    std::string Lower;
    static constexpr auto json_fields() {
        // The keys aB and ab are equal once case is ignored, so only an exact match can tell Upper
        // from Lower.
        return tally::json::fields(tally::json::field("kind", &folding::Kind), tally::json::field("size", &folding::Size),
                                   tally::json::field("aB", &folding::Upper), tally::json::field("ab", &folding::Lower));
    }
    bool operator==(const folding&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const task& t) {
    return os << "task{" << t.TID << ", \"" << t.Name << "\", " << t.Points << "}";
}
inline std::ostream& operator<<(std::ostream& os, const taskArray& a) {
    // Leaves before the loop, because dereferencing an empty optional is undefined.
    if (!a.Tasks) return os << "taskArray{absent}";
    os << "taskArray{";
    for (const task& t : *a.Tasks) os << t << " ";
    return os << "}";
}
inline std::ostream& operator<<(std::ostream& os, const folding& f) {
    return os << "folding{\"" << f.Kind << "\", " << f.Size << ", \"" << f.Upper << "\", \"" << f.Lower << "\"}";
}
inline std::ostream& operator<<(std::ostream& os, const loginOutput& l) {
    return os << "loginOutput{" << l.UID << ", \"" << l.Name << "\", \"" << l.Password << "\", \"" << l.Role << "\"}";
}

}  // namespace json_test
