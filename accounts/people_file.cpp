/*
 * Builds the text of the names file in memory, one person to a line; writing it to disk is left to
 * the caller.
 */
#include "accounts/people_file.hpp"

#include <algorithm>

#include "json/write.hpp"

namespace tally::accounts {

std::string people_json(std::vector<user_name> people) {
    // The sort must be stable: unique() keeps the first of equal uids, so a caller that lists
    // users before former users has the user's entry win.
    std::stable_sort(people.begin(), people.end(), [](const user_name& a, const user_name& b) { return a.uid < b.uid; });
    people.erase(std::unique(people.begin(), people.end(), [](const user_name& a, const user_name& b) { return a.uid == b.uid; }),
                 people.end());
    std::string out = "{\"people\": [";
    for (std::size_t i = 0; i < people.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        out += "{\"uid\": " + std::to_string(people[i].uid) + ", \"name\": ";
        json::write_string(people[i].name, out);
        out += people[i].admin ? ", \"role\": \"admin\"}" : "}";
    }
    out += people.empty() ? "]}\n" : "\n]}\n";
    return out;
}

}  // namespace tally::accounts
