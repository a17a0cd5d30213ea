#pragma once
// Runs an escaped tree with the data (an empty map) as dot, handing output to a writer piece by
// piece. Reads the tree only: any number of threads may run the same tree at once.
#include <functional>
#include <string_view>

#include "base/expected.hpp"
#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"

namespace tally::tmpl::detail {

inline constexpr int max_exec_depth = 10000;       // nested template calls
inline constexpr long max_exec_steps = 10'000'000;  // nodes walked and commands run in one execution

// Throws nothing. Output written before a failure stays written.
base::expected<void, error> execute_tree(const tree& t, const std::function<bool(std::string_view)>& out);

}  // namespace tally::tmpl::detail
