// What an idle connection would cost if it kept a thread of its own while it waits, with the stack
// pages its request touched given back: the other way to an idle connection's small footprint, beside
// the server's (no thread at all until the next request). Each thread touches `touch` KiB of stack, as
// a request's handling does, gives back every stack page below the one it waits in (madvise
// MADV_DONTNEED), and blocks in recv(2) on a socket pair, as a connection waits for its next request.
// Prints the resident memory that each such thread adds, at 1,000 and 10,000 threads, with and without
// the pages given back. Memory the kernel keeps per thread (its own stack, the task) is not in VmRSS,
// so the figure is the least such a thread costs.
//
// usage: build/bench/idle_thread_probe [touch-KiB]   (default 64)

#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t stack_size = 512 * 1024;  // what the server gives a connection's thread
std::size_t touch_kib = 64;
bool give_back = false;
std::atomic<int> waiting{0};

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Touches `kib` of stack below the caller, so that the pages are resident.
__attribute__((noinline)) void touch_stack(std::size_t kib) {
    volatile char frame[1024];
    std::memset(const_cast<char*>(frame), 1, sizeof frame);
    if (kib > 1) touch_stack(kib - 1);
    asm volatile("" ::: "memory");
}

void* idle_connection(void* arg) {
    int fd = *static_cast<int*>(arg);
    touch_stack(touch_kib);
    if (give_back) {
        pthread_attr_t attr;
        void* low = nullptr;
        std::size_t size = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        char here;
        long page = sysconf(_SC_PAGESIZE);
        // leave the page we run in and the one below it (the calls below still use them)
        auto top = (reinterpret_cast<std::uintptr_t>(&here) & ~static_cast<std::uintptr_t>(page - 1)) -
                   static_cast<std::uintptr_t>(page);
        auto bottom = reinterpret_cast<std::uintptr_t>(low);
        if (top > bottom) ::madvise(reinterpret_cast<void*>(bottom), top - bottom, MADV_DONTNEED);
    }
    waiting.fetch_add(1);
    char byte;
    ::recv(fd, &byte, 1, 0);  // until the probe closes the other end
    return nullptr;
}

// Holds `n` waiting threads; prints what they add to VmRSS; ends them.
void measure(int n) {
    std::vector<int> fds(static_cast<std::size_t>(2 * n));
    std::vector<pthread_t> threads(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ::socketpair(AF_UNIX, SOCK_STREAM, 0, &fds[static_cast<std::size_t>(2 * i)]);
    waiting = 0;
    long before = rss_kib();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    for (int i = 0; i < n; ++i)
        if (pthread_create(&threads[static_cast<std::size_t>(i)], &attr, idle_connection,
                           &fds[static_cast<std::size_t>(2 * i)]) != 0) {
            std::fprintf(stderr, "thread %d could not be made\n", i);
            std::exit(1);
        }
    pthread_attr_destroy(&attr);
    while (waiting.load() < n) ::usleep(1000);
    ::usleep(200 * 1000);
    long with = rss_kib();
    std::printf("%6d threads, %3zu KiB of stack touched, pages %-13s: %8.1f KiB each\n", n, touch_kib,
                give_back ? "given back" : "kept", static_cast<double>(with - before) / n);
    for (int i = 0; i < n; ++i) ::close(fds[static_cast<std::size_t>(2 * i + 1)]);
    for (auto& t : threads) pthread_join(t, nullptr);
    for (int i = 0; i < n; ++i) ::close(fds[static_cast<std::size_t>(2 * i)]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) touch_kib = std::strtoul(argv[1], nullptr, 10);
    // each figure in a process of its own, so that no stacks cached by an earlier round are in it
    for (bool back : {false, true})
        for (int n : {1000, 10000}) {
            std::fflush(stdout);
            pid_t child = ::fork();
            if (child == 0) {
                give_back = back;
                measure(n);
                std::fflush(stdout);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
        }
}
