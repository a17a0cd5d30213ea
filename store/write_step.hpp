#pragma once
// A write of several statements (db_handle::write_steps): its steps, and what it did.

#include <optional>
#include <string>
#include <vector>

#include "store/arguments.hpp"
#include "store/exec_result.hpp"

namespace tally::store {

// One statement of a write of several.
struct write_step {
    std::string sql;
    std::vector<argument> args;
    // A query that refuses the whole write when its first row's first column is not NULL; no row, or
    // NULL, lets the write go on.
    bool check = false;
};

// What a write of several statements did: refused by a check (nothing is stored), or stored.
struct write_outcome {
    std::optional<std::string> refusal;  // the check's text
    exec_result last;                    // of the last statement that is no check, when stored
};

}  // namespace tally::store
