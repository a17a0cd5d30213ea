/*
 * Compares the current frame's address with the low end of the calling thread's stack, which is
 * looked up once per thread and then kept, so that the check stays cheap when a recursion repeats
 * it at every level.
 */
#include "tmpl/stack_guard.hpp"

#include <cstdint>
#include <pthread.h>

namespace tally::tmpl::detail {

namespace {
std::uintptr_t stack_low() {
    thread_local std::uintptr_t low = [] {
        std::uintptr_t l = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) l = reinterpret_cast<std::uintptr_t>(addr);
            pthread_attr_destroy(&attr);
        }
        return l;
    }();
    return low;
}
}  // namespace

bool stack_exhausted(std::size_t reserve) {
    std::uintptr_t low = stack_low();
    if (low == 0) return false;  // unknown bounds: the depth limits alone apply
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // The first test keeps the unsigned subtraction from wrapping round to a huge remainder.
    return here < low || here - low < reserve;
}

}  // namespace tally::tmpl::detail
