#pragma once
// Rendering may run on threads with small stacks (a connection's thread): the recursive parts of
// parsing, escaping and execution ask here before going deeper and fail with an error instead.
#include <cstddef>

namespace tally::tmpl::detail {

// True when fewer than `reserve` bytes of the calling thread's stack remain.
bool stack_exhausted(std::size_t reserve = 64 * 1024);

}  // namespace tally::tmpl::detail
