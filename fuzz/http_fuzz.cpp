// Arbitrary bytes as the input of one connection: request heads, bodies, refusals and path decoding,
// with a handler that takes each way a reply can go. Nothing may crash or hang.
//
// The first byte picks how many bytes each read hands out (1 to 127, or 64 KiB for 0), so that
// requests are cut everywhere a real socket could cut them; with its high bit set the connection is
// also served in turns, as the server does, and must say the same.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/byte_stream.hpp"
#include "http/connection.hpp"
#include "http/event_hub.hpp"
#include "http/head_budget.hpp"

namespace {

// 10,000 bytes that replies send from the file, as static files go out.
int file_fd() {
    static const int fd = [] {
        char name[] = "/tmp/tally-http-fuzz-XXXXXX";
        const int made = ::mkstemp(name);
        if (made < 0) __builtin_trap();
        ::unlink(name);
        std::string bytes(10000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        if (::write(made, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) __builtin_trap();
        return made;
    }();
    return fd;
}

void handle(tally::http::request& req, tally::http::response_writer& w) {
    const std::string& p = req.path;
    if (p.starts_with("/body")) {
        // each piece goes out as it comes, so that the reply may begin while the body is still read
        for (std::string_view piece; !(piece = req.read_body_piece()).empty();) w.write(piece);
    } else if (p.starts_with("/bound")) {
        // a body bounded by the query's length: past it the server answers 413 itself, and nothing
        // the handler writes after that may reach the peer
        const std::size_t bound = req.raw_query.size() * 13;
        const bool within = req.limit_body(bound);
        std::size_t read = 0;
        for (std::string_view piece; !(piece = req.read_body_piece()).empty();) read += piece.size();
        const bool whole = req.discard_body();
        const bool refused = req.body_too_large();
        if ((!refused && (!within || read > bound)) || (refused && whole)) __builtin_trap();
        if (w.write("read " + std::to_string(read)).has_value() == refused) __builtin_trap();
    } else if (p.starts_with("/piece")) {
        // one piece, the rest thrown away at once, and a piece asked for after that
        w.write(req.read_body_piece());
        req.discard_body();
        w.write(req.read_body_piece());
    } else if (p.starts_with("/big")) {
        w.write(std::string(3000, 'b'));
        w.write(req.raw_query);
    } else if (p.starts_with("/stream")) {
        // an event stream, which ends at once without a socket; a write after it must send nothing
        static tally::http::event_hub hub;
        if (!req.raw_query.empty()) w.header().set("Content-Type", "text/event-stream");
        if (req.raw_query.size() % 3 == 1) w.write(req.raw_query);
        if (auto s = hub.open(w, static_cast<std::int64_t>(req.raw_query.size()))) s->push(req.target);
        w.write("late");
    } else if (p.starts_with("/interim")) {
        w.write_header(103);
        w.write_header(204);
        w.write("dropped");
    } else if (p.starts_with("/final")) {
        // the body's end comes with its last bytes; a write after it must change nothing on the wire
        w.write(std::string(req.raw_query.size() * 97 % 5000, 'f'));
        w.write_final(req.raw_query);
        w.write("late");
    } else if (p.starts_with("/file")) {
        // a stretch of a file, with a length declared from the query and a type only for PUT
        if (!req.raw_query.empty()) w.header().set("Content-Length", req.raw_query);
        if (req.method == "PUT") w.header().set("Content-Type", "text/plain");
        w.write(req.method);
        w.write_file(file_fd(), req.target.size() % 100, req.path.size() * 401);
    } else if (p.starts_with("/length")) {
        w.header().set("Content-Length", req.raw_query);
        w.write(req.target);
    } else if (p.starts_with("/status")) {
        w.write_header(static_cast<int>(req.raw_query.size()) * 37 % 1000);
        w.write(req.method);
    } else {
        w.header().set("X-Path", p);
        w.write(req.host + req.remote_address);
    }
}

// Everything but the Date values, which may differ between two runs of the same input.
std::string without_dates(const std::string& out) {
    std::string kept;
    std::size_t from = 0;
    for (std::size_t at; (at = out.find("\r\nDate: ", from)) != std::string::npos;) {
        const std::size_t end = out.find("\r\n", at + 2);
        kept.append(out, from, at - from);
        if (end == std::string::npos) return kept;
        from = end;
    }
    return kept + out.substr(from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // the first byte's low bits: bytes per read (0: 64 KiB); its high bit: serve it in turns too
    const std::size_t chunk = (data[0] & 0x7f) == 0 ? 65536 : (data[0] & 0x7f);
    const bool in_turns = (data[0] & 0x80) != 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    tally::http::memory_stream stream(input, chunk);
    tally::http::serve_connection(stream, handle, "192.0.2.1:4321");
    const std::string& out = stream.output();
    // whatever the input, the peer hears only replies
    if (!out.empty() && !out.starts_with("HTTP/1.1 ")) __builtin_trap();
    if (!in_turns) return 0;

    // Served in turns, its heads and small bodies gathered between them wherever the peer pauses, the
    // connection says the same; and the bytes it counted come back.
    const tally::http::client_limits limits;
    tally::http::head_budget unbounded(limits.head_bytes);
    tally::http::memory_stream paused(input, chunk, true);
    tally::http::serve_in_turns(paused, handle, "192.0.2.1:4321", limits, &unbounded);
    if (without_dates(paused.output()) != without_dates(out) || paused.closed() != stream.closed()) __builtin_trap();
    if (unbounded.used() != 0) __builtin_trap();
    // with a budget that little heads exceed, it ends with a refusal where it differs, never worse
    tally::http::head_budget small(2048);
    tally::http::memory_stream refused(input, chunk, true);
    tally::http::serve_in_turns(refused, handle, "192.0.2.1:4321", limits, &small);
    if (!refused.output().empty() && !refused.output().starts_with("HTTP/1.1 ")) __builtin_trap();
    if (small.used() != 0) __builtin_trap();
    return 0;
}
