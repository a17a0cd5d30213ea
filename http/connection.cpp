#include "http/connection.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "base/error_log.hpp"
#include "http/reply.hpp"
#include "http/request_target.hpp"
#include "http/text.hpp"

namespace tally::http {
namespace {

namespace bhttp = boost::beast::http;
using boost::beast::string_view;

constexpr std::uint32_t head_limit = 1048576 + 4096;  // 1 MiB of head and the reader's slack
constexpr std::size_t read_size = 4096;
// A head is parsed whole, so the buffer must hold one; chunk lines and trailers share the bound.
constexpr std::size_t buffer_limit = head_limit + read_size;

// Bytes read from the stream and not yet parsed. Kept at a few KiB except while a large head or
// chunk line is being read, and shrunk back before the connection waits for its next request.
class input_buffer {
public:
    std::string_view view() const { return std::string_view(data_).substr(begin_, end_ - begin_); }
    bool empty() const { return begin_ == end_; }
    bool allocated() const { return !data_.empty(); }
    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    // Room for the next read, or an empty span when the buffer holds `buffer_limit` bytes already.
    std::span<char> space() {
        if (data_.size() - end_ < read_size && begin_ > 0) {
            std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (data_.size() - end_ < read_size && data_.size() < buffer_limit) {
            std::size_t grown = std::max(data_.size() * 2, read_size);
            data_.resize(std::min(grown, buffer_limit));
        }
        return std::span<char>(data_.data() + end_, data_.size() - end_);
    }
    void commit(std::size_t n) { end_ += n; }
    // Gives the whole allocation back. Requires: empty().
    void release() {
        std::string().swap(data_);
        begin_ = end_ = 0;
    }
    // Gives back a large allocation before an idle wait.
    void shrink() {
        if (data_.size() <= read_size) return;
        std::string kept(view());
        kept.resize(std::max(kept.size(), read_size));
        end_ = end_ - begin_;
        begin_ = 0;
        data_.swap(kept);
        data_.shrink_to_fit();
    }

private:
    std::string data_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Beast's parser fills the request as it goes; the facts it does not keep for us are collected here
// and judged once the head is complete.
class request_parser final : public bhttp::basic_parser<true> {
public:
    explicit request_parser(request& r) : req_(r) {
        header_limit(head_limit);
        body_limit(boost::none);  // a handler may bound the body it reads (body_bound)
        eager(false);             // stop after the head, so that it is judged before any body byte
    }

    std::size_t host_count = 0;
    std::string host;
    std::size_t transfer_encoding_count = 0;
    std::string transfer_encoding;
    bool content_length = false;
    bool connection_close = false;
    bool connection_keep_alive = false;
    bool expect_continue = false;
    std::string* sink = nullptr;  // where body bytes go; nullptr throws them away
    std::optional<std::uint64_t> body_bound;  // chunks that come to more stop the parser
    std::uint64_t announced = 0;               // what the chunk sizes so far come to

private:
    void on_request_impl(bhttp::verb, string_view method, string_view target, int version,
                         boost::beast::error_code&) override {
        req_.method.assign(method.data(), method.size());
        req_.target.assign(target.data(), target.size());
        req_.version = static_cast<unsigned>(version);
    }

    void on_response_impl(int, string_view, int, boost::beast::error_code&) override {}

    void on_field_impl(bhttp::field, string_view name_sv, string_view value_sv, boost::beast::error_code&) override {
        if (is_header_done()) return;  // a trailer field: nothing here uses them
        std::string_view name(name_sv.data(), name_sv.size());
        std::string_view value(value_sv.data(), value_sv.size());
        if (base::iequals(name, "Host")) {
            ++host_count;
            host = value;
            return;
        }
        if (base::iequals(name, "Transfer-Encoding")) {
            ++transfer_encoding_count;
            transfer_encoding = value;
        } else if (base::iequals(name, "Content-Length")) {
            content_length = true;
        } else if (base::iequals(name, "Connection")) {
            connection_close = connection_close || list_has_token(value, "close");
            connection_keep_alive = connection_keep_alive || list_has_token(value, "keep-alive");
        } else if (base::iequals(name, "Expect")) {
            if (base::iequals(trim_ows(value), "100-continue")) expect_continue = true;
        }
        req_.headers.add(name, std::string(value));
    }

    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}

    std::size_t on_body_impl(string_view body, boost::beast::error_code&) override {
        if (sink) sink->append(body.data(), body.size());
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t size, string_view, boost::beast::error_code& ec) override {
        // judged at the chunk's size line, before any byte of it is read
        if (body_bound && size > *body_bound - std::min(announced, *body_bound)) ec = bhttp::error::body_limit;
        announced += size;
    }

    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, boost::beast::error_code&) override {
        if (sink) sink->append(body.data(), body.size());
        return body.size();
    }

    void on_finish_impl(boost::beast::error_code&) override {}

    request& req_;
};

enum class fill_result { ok, at_end, full, failed };
enum class head_result { ok, peer_closed, failed, refused };
enum class body_result { ok, malformed, too_large, failed };

class connection;

// One request from its head to the end of its reply: what the reply must know of it, and where its
// body stands. It is the request's body source, so that the handler reads through the connection.
struct exchange final : request::body_source {
    exchange(connection& c, request_parser& p) : conn(c), parser(p) {}
    std::string_view read_piece() override;
    bool discard() override;
    bool limit(std::uint64_t max) override;
    bool too_large() const override { return body_failure == body_result::too_large; }

    connection& conn;
    request_parser& parser;
    const reply* rep = nullptr;
    exchange_state state;         // read by the reply when its head goes out
    bool body_done = false;       // read to its end, thrown away, failed, or absent
    bool continue_owed = false;   // an "Expect: 100-continue" not answered yet
    std::optional<body_result> body_failure;
    std::string piece;            // the piece the handler was given last
};

class connection {
public:
    connection(byte_stream& stream, const handler& h, std::string_view remote)
        : stream_(stream), handler_(h), remote_(remote) {}

    served_connection::turn_end serve(std::chrono::milliseconds linger);

private:
    fill_result fill();
    head_result read_head(request_parser& p, int& refusal);
    int judge_head(const request_parser& p, request& req);
    // Parses body bytes until the body ends, throwing them away; or, with a sink, until some of them
    // went there.
    body_result read_body(request_parser& p, std::string* sink);
    // false when the connection must end after this request
    bool serve_one();
    // Reads and judges a head; false (after the server's own refusal, if one is due) when no handler
    // is to run.
    bool take_head(request_parser& p, request& req);
    friend struct exchange;
    // What the handler gets from req.read_body_piece(): the next piece, read now.
    std::string_view body_piece_for_handler(exchange& ex);
    // What req.discard_body() does: the rest read and thrown away now, unless it was never invited;
    // false when the body did not come in whole.
    bool discard_for_handler(exchange& ex);
    // Reads the next piece of the body into `piece`, or with nullptr the whole rest, thrown away;
    // notes where the body stands then.
    void read_body_into(exchange& ex, std::string* piece);
    void read_rest(exchange& ex) { read_body_into(ex, nullptr); }
    // What req.limit_body() does: a declared length past `max` is refused now, and chunks that come
    // to more will be.
    bool limit_for_handler(exchange& ex, std::uint64_t max);
    // The server's own 413 in place of the reply (when none has begun), and the connection's end.
    void refuse_too_large(exchange& ex);
    // false when the handler threw: that is logged and the connection ends without a reply.
    bool run_handler(request& req, reply& rep);
    // After the handler: the unread body, the reply's end, and whether the connection goes on.
    bool end_exchange(exchange& ex, reply& rep);
    void refuse(int status);

    byte_stream& stream_;
    const handler& handler_;
    std::string_view remote_;
    input_buffer in_;
};

fill_result connection::fill() {
    std::error_code ec;
    // A connection that has sent nothing yet waits without a buffer. Later waits are in the read
    // itself: a poll before each read would cost a system call per request.
    if (!in_.allocated()) {
        stream_.wait_readable(ec);
        if (ec) return fill_result::failed;
    }
    std::span<char> room = in_.space();
    if (room.empty()) return fill_result::full;
    bool at_end = false;
    std::size_t n = stream_.read_some(room.data(), room.size(), at_end, ec);
    if (ec) return fill_result::failed;
    if (at_end) return fill_result::at_end;
    in_.commit(n);
    return fill_result::ok;
}

head_result connection::read_head(request_parser& p, int& refusal) {
    std::size_t consumed = 0;
    for (;;) {
        std::string_view v = in_.view();
        if (!p.got_some()) {
            // empty lines before a request line are allowed and skipped
            while (v.starts_with("\r\n")) {
                in_.consume(2);
                v = in_.view();
            }
            if (v.empty() || v == "\r") {
                fill_result f = fill();
                if (f == fill_result::ok) continue;
                if (f == fill_result::at_end && v.empty()) return head_result::peer_closed;
                if (f == fill_result::at_end) {
                    refusal = 400;
                    return head_result::refused;
                }
                return head_result::failed;
            }
        }
        boost::beast::error_code ec;
        std::size_t n = p.put(boost::asio::const_buffer(v.data(), v.size()), ec);
        in_.consume(n);
        if (!ec && p.is_header_done()) return head_result::ok;
        if (n > 0) {
            // The parser takes the request line on its own and then limits the fields alone; the
            // limit is for the whole head, so the fields get what the line left of it.
            consumed += n;
            p.header_limit(static_cast<std::uint32_t>(head_limit - std::min<std::size_t>(consumed, head_limit)));
        }
        if (ec && ec != bhttp::error::need_more) {
            refusal = ec == bhttp::error::header_limit ? 431 : 400;
            return head_result::refused;
        }
        fill_result f = fill();
        if (f == fill_result::ok) continue;
        if (f == fill_result::failed) return head_result::failed;
        // the peer stopped half-way through a head, or sent more than a head may hold
        refusal = f == fill_result::full ? 431 : 400;
        return head_result::refused;
    }
}

int connection::judge_head(const request_parser& p, request& req) {
    std::optional<request_target> t = parse_request_target(req.method, req.target);
    if (!t) return 400;
    if (p.host_count > 1) return 400;
    if (p.host_count == 0 && req.version >= 11) return 400;
    if (!is_valid_host(p.host)) return 400;
    if (p.transfer_encoding_count > 0) {
        // an HTTP/1.0 message with Transfer-Encoding has faulty framing, whatever it says
        if (req.version < 11 || p.content_length) return 400;
        if (p.transfer_encoding_count > 1 || !base::iequals(p.transfer_encoding, "chunked")) return 501;
    }
    req.path = std::move(t->path);
    req.raw_path = std::move(t->raw_path);
    req.raw_query = std::move(t->raw_query);
    req.host = t->authority.empty() ? p.host : std::move(t->authority);
    req.remote_address = remote_;
    return 0;
}

body_result connection::read_body(request_parser& p, std::string* sink) {
    p.sink = sink;
    p.eager(true);
    while (!p.is_done()) {
        std::string_view v = in_.view();
        if (!v.empty()) {
            boost::beast::error_code ec;
            std::size_t n = p.put(boost::asio::const_buffer(v.data(), v.size()), ec);
            in_.consume(n);
            if (ec == bhttp::error::body_limit) return body_result::too_large;
            if (ec && ec != bhttp::error::need_more) return body_result::malformed;
            if (sink && !sink->empty()) return body_result::ok;
            if (!ec && n > 0) continue;
        }
        fill_result f = fill();
        if (f == fill_result::full) return body_result::malformed;
        if (f != fill_result::ok) return body_result::failed;
    }
    return body_result::ok;
}

void connection::refuse(int status) {
    std::string bytes = server_reply(status);
    std::string_view piece = bytes;
    (void)stream_.write_all(std::span<const std::string_view>(&piece, 1));  // the connection closes either way
    stream_.close();
}

bool connection::take_head(request_parser& p, request& req) {
    int refusal = 0;
    switch (read_head(p, refusal)) {
        case head_result::ok: break;
        case head_result::refused: refuse(refusal); return false;
        case head_result::peer_closed:
        case head_result::failed: return false;
    }
    if (int status = judge_head(p, req)) {
        refuse(status);
        return false;
    }
    return true;
}

void connection::read_body_into(exchange& ex, std::string* piece) {
    const body_result r = read_body(ex.parser, piece);
    if (r == body_result::too_large) {
        refuse_too_large(ex);  // what came within the bound is still the handler's, as below
    } else if (r != body_result::ok) {
        ex.body_done = true;
        ex.body_failure = r;
        ex.state.body_unsettled = true;
    } else if (ex.parser.is_done()) {
        ex.body_done = true;
    }
}

std::string_view connection::body_piece_for_handler(exchange& ex) {
    ex.piece.clear();
    if (ex.body_done) return {};
    if (ex.continue_owed) {
        // too late to invite the body once the reply is on its way: the connection closes after it
        if (ex.rep->head_sent()) return {};
        std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!stream_.write_all(std::span<const std::string_view>(&interim, 1))) {
            ex.body_failure = body_result::failed;
            ex.body_done = true;
            return {};
        }
        ex.continue_owed = false;
        ex.state.body_unsettled = false;
    }
    // a failure may still leave the bytes that came before it: they are the handler's
    read_body_into(ex, &ex.piece);
    return ex.piece;
}

bool connection::discard_for_handler(exchange& ex) {
    ex.piece.clear();
    if (!ex.body_done && !ex.continue_owed) read_rest(ex);
    return !ex.body_failure;
}

bool connection::limit_for_handler(exchange& ex, std::uint64_t max) {
    if (ex.body_failure == body_result::too_large) return false;
    if (ex.body_done) return true;
    ex.parser.body_bound = max;
    const boost::optional<std::uint64_t> declared = ex.parser.bhttp::basic_parser<true>::content_length();
    if (declared && *declared > max) {
        refuse_too_large(ex);
        return false;
    }
    return true;
}

void connection::refuse_too_large(exchange& ex) {
    ex.body_failure = body_result::too_large;
    ex.body_done = true;
    ex.state.body_unsettled = true;
    ex.state.answered = true;
    if (ex.rep->head_sent()) stream_.close();
    else refuse(413);
}

std::string_view exchange::read_piece() { return conn.body_piece_for_handler(*this); }
bool exchange::discard() { return conn.discard_for_handler(*this); }
bool exchange::limit(std::uint64_t max) { return conn.limit_for_handler(*this, max); }

bool connection::run_handler(request& req, reply& rep) {
    try {
        handler_(req, rep);
        return true;
    } catch (const std::exception& e) {
        base::log_error("http: panic serving " + std::string(remote_) + ": " + e.what());
    } catch (...) {
        base::log_error("http: panic serving " + std::string(remote_) + ": unknown exception");
    }
    stream_.close();
    return false;
}

bool connection::end_exchange(exchange& ex, reply& rep) {
    if (ex.state.answered) return false;  // the server answered for itself, and closed
    // Reading the rest of the body before the reply goes out means a malformed one can still be
    // answered with 400, and the peer is never reset while it is sending.
    if (!ex.body_done && !ex.continue_owed && !rep.head_sent()) read_rest(ex);
    if (ex.body_failure == body_result::malformed && !rep.head_sent()) {
        refuse(400);
        return false;
    }
    if (!rep.finish()) return false;  // the peer went away
    if (!ex.body_done && !ex.continue_owed) read_rest(ex);
    if (rep.closes_connection() || ex.continue_owed || ex.body_failure) {
        stream_.close();
        return false;
    }
    return true;
}

bool connection::serve_one() {
    request req;
    request_parser parser(req);
    if (!take_head(parser, req)) return false;

    exchange ex(*this, parser);
    ex.state.version = req.version;
    ex.state.head_request = req.method == "HEAD";
    ex.state.keep_alive = !parser.connection_close && (req.version >= 11 || parser.connection_keep_alive);
    ex.body_done = parser.is_done();
    ex.continue_owed = parser.expect_continue && req.version >= 11 && !ex.body_done;
    ex.state.body_unsettled = ex.continue_owed;

    reply rep(stream_, ex.state);
    ex.rep = &rep;
    req.body_ = &ex;
    if (!run_handler(req, rep)) return false;
    return end_exchange(ex, rep);
}

served_connection::turn_end connection::serve(std::chrono::milliseconds linger) {
    for (;;) {
        if (in_.empty() && linger != served_connection::no_limit) {
            // the wait for the next request is its first read, as it was without a linger
            const std::span<char> room = in_.space();
            bool timed_out = false;
            bool at_end = false;
            std::error_code ec;
            const std::size_t n = stream_.read_some_within(room.data(), room.size(), linger, timed_out, at_end, ec);
            if (timed_out) {
                in_.release();
                return served_connection::turn_end::waiting;
            }
            if (at_end || ec) return served_connection::turn_end::ended;  // the peer is gone: nothing to say
            in_.commit(n);
        }
        if (!serve_one()) return served_connection::turn_end::ended;
        in_.shrink();
    }
}

}  // namespace

struct served_connection::state {
    connection c;
};

served_connection::served_connection(byte_stream& stream, const handler& h, std::string_view remote_address)
    : state_(std::make_unique<state>(state{connection(stream, h, remote_address)})) {}

served_connection::~served_connection() = default;

served_connection::turn_end served_connection::serve(std::chrono::milliseconds linger) { return state_->c.serve(linger); }

void serve_connection(byte_stream& stream, const handler& h, std::string_view remote_address) {
    served_connection c(stream, h, remote_address);
    (void)c.serve(served_connection::no_limit);
}

}  // namespace tally::http
