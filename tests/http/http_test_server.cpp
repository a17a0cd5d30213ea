// A server answering "ok" to every request, in a process of its own, for tests that need to change
// the process (its descriptor limit) or watch its standard error. Prints "port <n>" once listening.

#include <cstdio>

#include "http/server.hpp"

int main() {
    tally::http::server srv([](tally::http::request&, tally::http::response_writer& w) { w.write("ok"); });
    if (auto r = srv.listen("127.0.0.1", "0"); !r) {
        std::fprintf(stderr, "%s\n", r.error().text.c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(srv.local_port()));
    std::fflush(stdout);
    auto failure = srv.serve();
    std::fprintf(stderr, "%s\n", failure.text.c_str());
    return 0;
}
