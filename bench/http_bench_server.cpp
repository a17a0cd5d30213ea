// The HTTP server alone, answering "ok" to every request, for bench/http_load.sh: it measures the
// server without the rest of the service. Usage: http_bench_server [port] (default: any free port);
// prints "port <n>" once listening, then serves on 127.0.0.1 until killed.

#include <cstdio>

#include "http/server.hpp"

int main(int argc, char** argv) {
    tally::http::server srv([](tally::http::request&, tally::http::response_writer& w) { w.write("ok"); });
    if (auto r = srv.listen("127.0.0.1", argc > 1 ? argv[1] : "0"); !r) {
        std::fprintf(stderr, "%s\n", r.error().text.c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(srv.local_port()));
    std::fflush(stdout);
    auto failure = srv.serve();
    std::fprintf(stderr, "%s\n", failure.text.c_str());
    return 1;
}
