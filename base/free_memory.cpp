/*
 * The argument 0 asks glibc to keep no spare padding.
 */
#include "base/free_memory.hpp"

#include <malloc.h>

namespace tally::base {

void return_free_memory() { (void)::malloc_trim(0); }

}  // namespace tally::base
