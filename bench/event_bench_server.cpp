// The HTTP server with one event stream route, for bench/event_streams.sh: GET /events opens a stream
// (each under a key of its own), POST /publish pushes "data: <body>\n\n" to every open stream and
// answers how many it reached. Usage: event_bench_server [port] (default: any free port); prints
// "port <n>" once listening, then serves on 127.0.0.1 until killed.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "http/event_hub.hpp"
#include "http/server.hpp"

int main(int argc, char** argv) {
    static tally::http::event_hub hub;
    static std::atomic<std::int64_t> next_key{0};
    tally::http::server srv([](tally::http::request& req, tally::http::response_writer& w) {
        if (req.path == "/events") {
            w.header().set("Content-Type", "text/event-stream");
            w.header().set("Cache-Control", "no-cache");
            if (hub.open(w, next_key++)) return;
            w.write("no stream");
        } else if (req.path == "/publish") {
            std::string body;
            for (std::string_view piece; !(piece = req.read_body_piece()).empty();) body += piece;
            const std::size_t reached = hub.broadcast(std::make_shared<const std::string>("data: " + body + "\n\n"));
            w.write(std::to_string(reached));
        } else {
            w.write("ok");
        }
    });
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
