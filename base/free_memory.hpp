#pragma once
// Handing the memory that the allocator holds free back to the system, after a burst has ended: the
// allocator keeps freed pages for reuse, and a burst of thousands of connections, or of a few long
// replies, would otherwise leave the process at its peak size for good.

namespace tally::base {

// Gives the allocator's free pages back to the system now: every arena's, not only those at the top
// of a heap. Takes a few milliseconds on a large heap, while allocations in the arena being trimmed
// wait. Thread-safe.
void return_free_memory();

// Asks for return_free_memory() a second from now, on a thread of its own (started at the first
// request), so that a burst is handed back after it, not during it; requests that come meanwhile are
// answered by the same one. For code that has just freed much (a long reply's buffers, a
// connection's page cache, many connections). Thread-safe, and cheap while a request is pending.
void return_free_memory_soon();

}  // namespace tally::base
