#pragma once
// Handing the memory that the allocator holds free back to the system, after a burst has ended: the
// allocator keeps freed pages for reuse, and a burst of thousands of connections would otherwise
// leave the process at its peak size for good.

namespace tally::base {

// Gives the allocator's free pages back to the system now: every arena's, not only those at the top
// of a heap. Takes a few milliseconds on a large heap, while allocations in the arena being trimmed
// wait. Thread-safe.
void return_free_memory();

}  // namespace tally::base
