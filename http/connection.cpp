#include "http/connection.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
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
using clock = served_connection::clock;
using std::chrono::milliseconds;

constexpr clock::time_point never = clock::time_point::max();
constexpr std::uint32_t head_limit = 1048576 + 4096;  // 1 MiB of head and the reader's slack
constexpr std::size_t read_size = 4096;
// A head is parsed whole, so the buffer must hold one; chunk lines and trailers share the bound.
constexpr std::size_t buffer_limit = head_limit + read_size;
// The first allocation for bytes that the waiter takes: a head that trickles in holds what it sent,
// not a whole read's room.
constexpr std::size_t least_allocation = 256;
// What the waiter reads at once; the buffer grows only by what came.
constexpr std::size_t intake_size = 64 * 1024;

milliseconds left_until(clock::time_point t, clock::time_point now) {
    if (t <= now) return milliseconds(0);
    return std::chrono::ceil<milliseconds>(t - now);
}

// Bytes read from the stream and not yet parsed. Kept at a few KiB except while a large head or
// chunk line is being read, and given back before the connection waits for its next request. Its
// allocation is taken from the server's head budget, and growth while a head is read is refused
// once the budget is spent (as it is when the allocation itself fails).
class input_buffer {
public:
    explicit input_buffer(head_budget* budget) : budget_(budget) {}
    ~input_buffer() {
        if (budget_) budget_->give(capacity_);
    }
    input_buffer(const input_buffer&) = delete;
    input_buffer& operator=(const input_buffer&) = delete;

    std::string_view view() const { return std::string_view(data_.get() + begin_, end_ - begin_); }
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    bool allocated() const { return capacity_ > 0; }
    std::size_t room_left() const { return buffer_limit - size(); }
    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    // Room for the next read, or an empty span when the buffer holds `buffer_limit` bytes already, or
    // (`refused` set) when it could not grow. With `bounded`, growth must fit the budget.
    std::span<char> space(bool bounded, bool& refused) {
        refused = false;
        if (capacity_ - end_ < read_size && begin_ > 0) compact();
        if (capacity_ - end_ < read_size && capacity_ < buffer_limit) {
            const std::size_t grown = std::min(std::max(capacity_ * 2, read_size), buffer_limit);
            if (!reallocate(grown, bounded)) {
                refused = true;
                return {};
            }
        }
        return std::span<char>(data_.get() + end_, capacity_ - end_);
    }
    void commit(std::size_t n) { end_ += n; }
    // Appends bytes read elsewhere; false (nothing appended) when the buffer could not grow.
    // Requires: bytes.size() <= room_left().
    bool append(std::string_view bytes, bool bounded) {
        if (capacity_ - end_ < bytes.size() && begin_ > 0) compact();
        if (capacity_ - end_ < bytes.size()) {
            const std::size_t needed = end_ + bytes.size();
            const std::size_t grown = std::min(std::max({needed, capacity_ * 2, least_allocation}), buffer_limit);
            if (!reallocate(grown, bounded)) return false;
        }
        std::memcpy(data_.get() + end_, bytes.data(), bytes.size());
        end_ += bytes.size();
        return true;
    }
    // Gives the whole allocation back. Requires: empty().
    void release() { (void)reallocate(0, false); }
    // Gives back a large allocation before an idle wait.
    void shrink() {
        if (capacity_ > read_size) (void)reallocate(std::max(size(), read_size), false);
    }

private:
    void compact() {
        std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A new allocation of `n` bytes holding what the buffer holds. Requires: n >= size().
    bool reallocate(std::size_t n, bool bounded) {
        if (n > capacity_ && budget_) {
            if (bounded) {
                if (!budget_->try_take(n - capacity_)) return false;
            } else {
                budget_->take(n - capacity_);
            }
        }
        std::unique_ptr<char[]> fresh;
        if (n > 0) {
            fresh.reset(new (std::nothrow) char[n]);
            if (!fresh) {
                if (n > capacity_ && budget_) budget_->give(n - capacity_);
                return false;
            }
            if (size() > 0) std::memcpy(fresh.get(), data_.get() + begin_, size());
        }
        if (n < capacity_ && budget_) budget_->give(capacity_ - n);
        end_ = size();
        begin_ = 0;
        data_ = std::move(fresh);
        capacity_ = n;
        return true;
    }

    head_budget* budget_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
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

// A request from its first parsed byte until its exchange ends: the head as the parser has taken it,
// kept across turns while the rest of it (or a body gathered first) trickles in. What the parser took
// into the request is charged to the head budget, as the buffer's bytes are.
struct pending_head {
    explicit pending_head(head_budget* b) : budget(b) {}
    ~pending_head() {
        if (budget) budget->give(charged);
    }
    pending_head(const pending_head&) = delete;
    pending_head& operator=(const pending_head&) = delete;

    request req;
    request_parser parser{req};
    head_budget* budget;
    std::size_t consumed = 0;        // head bytes the parser has taken
    std::size_t charged = 0;         // of them, taken from the budget
    bool judged = false;             // the head is whole and accepted: what may wait is its body
    std::uint64_t body_wanted = 0;   // body bytes the buffer must hold before the handler runs
};

enum class fill_result { ok, at_end, full, failed, timed_out, refused };
enum class head_result { ok, peer_closed, failed, refused, waiting };
enum class body_result { ok, malformed, too_large, failed, timed_out };

class connection;

// One request from its head to the end of its reply: what the reply must know of it, and where its
// body stands. It is the request's body source, so that the handler reads through the connection.
struct exchange final : request::body_source {
    exchange(connection& c, request_parser& p) : conn(c), parser(p) {}
    std::string_view read_piece() override;
    bool discard() override;
    bool limit(std::uint64_t max) override;
    int refused_with() const override { return state.answered; }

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
    connection(byte_stream& stream, const handler& h, std::string_view remote, const client_limits& limits,
               head_budget* budget)
        : stream_(stream), handler_(h), remote_(remote), limits_(limits), budget_(budget), in_(budget),
          deadline_(clock::now() + limits.head) {}

    served_connection::turn_end serve(milliseconds linger);
    clock::time_point deadline() const { return deadline_; }
    bool waits_for_request() const { return waiting_ == wait::request; }
    served_connection::intake take_available();
    bool time_out();
    std::shared_ptr<event_stream> take_stream() { return std::move(streaming_); }

private:
    // What the connection waits for, and what deadline_ is the limit of.
    enum class wait {
        request,  // the first byte of the next request: the idle limit
        head,     // the rest of a head: the head limit, from its first byte
        body,     // a body gathered before its handler: the pause limit, from its last byte
    };

    // Reads once into the buffer, waiting at most `limit`. With `bounded` the buffer's growth must fit
    // the head budget.
    fill_result fill(milliseconds limit, bool bounded);
    // The next bytes of a head, waiting until `park_at` (the turn's linger) or the head's deadline,
    // whichever is first: nullopt when some came, else how reading the head ends.
    std::optional<head_result> more_head(clock::time_point park_at, bool nothing_yet, int& refusal);
    head_result read_head(clock::time_point park_at, int& refusal);
    int judge_head(const request_parser& p, request& req);
    // The first bytes of a request came: its head is due within the head limit, unless the
    // connection's first head was due from its accept already.
    void start_head(clock::time_point now);
    // Whether a body of a declared length is gathered before the handler runs, and how long it is.
    void plan_preread(pending_head& h);
    // Gathers the body that plan_preread asked for, until the turn's linger: false when the turn
    // must wait for more, or has ended the connection (`ended` set).
    bool gather_body(clock::time_point park_at, bool& ended);
    // On the waiter's side: whether the buffer may now end a head (a false yes costs one turn).
    bool head_may_be_complete();
    // Parses body bytes until the body ends, throwing them away; or, with a sink, until some of them
    // went there.
    body_result read_body(request_parser& p, std::string* sink);
    // The exchange of a head that is whole and judged; false when the connection must end after it.
    bool serve_one(pending_head& h);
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
    // The server's own reply (413, or 408 for a body that paused too long) in place of the handler's
    // when none has begun, and the connection's end.
    void refuse_body(exchange& ex, body_result why, int status);
    // false when the handler threw: that is logged and the connection ends without a reply.
    bool run_handler(request& req, reply& rep);
    // After the handler: the unread body, the reply's end, and whether the connection goes on.
    bool end_exchange(exchange& ex, reply& rep);
    // The server's own reply, then the connection's end.
    void refuse(int status);

    byte_stream& stream_;
    const handler& handler_;
    std::string_view remote_;
    const client_limits& limits_;
    head_budget* budget_;
    input_buffer in_;
    wait waiting_ = wait::head;
    clock::time_point deadline_;
    std::unique_ptr<pending_head> head_;
    std::size_t scanned_ = 0;  // bytes of the buffer's view that the waiter found no head's end in
    bool peer_closed_ = false;  // the waiter read the end of the stream: what is buffered is all
    std::shared_ptr<event_stream> streaming_;  // what the connection became, after its last exchange
};

fill_result connection::fill(milliseconds limit, bool bounded) {
    if (peer_closed_) return fill_result::at_end;  // the waiter saw the end: nothing more can come
    bool refused = false;
    std::span<char> room = in_.space(bounded, refused);
    if (refused) return fill_result::refused;
    if (room.empty()) return fill_result::full;
    std::error_code ec;
    bool at_end = false;
    bool timed_out = false;
    const std::size_t n = stream_.read_some_within(room.data(), room.size(), std::max(limit, milliseconds(1)),
                                                   timed_out, at_end, ec);
    if (ec) return fill_result::failed;
    if (at_end) return fill_result::at_end;
    if (timed_out) return fill_result::timed_out;
    in_.commit(n);
    return fill_result::ok;
}

void connection::start_head(clock::time_point now) {
    if (waiting_ == wait::request) deadline_ = now + limits_.head;
    waiting_ = wait::head;
    head_ = std::make_unique<pending_head>(budget_);
    scanned_ = 0;
}

std::optional<head_result> connection::more_head(clock::time_point park_at, bool nothing_yet, int& refusal) {
    const clock::time_point now = clock::now();
    if (now >= deadline_) {
        refusal = 408;
        return head_result::refused;
    }
    // once the peer has closed, what is buffered is all: the head is judged now, never waited for
    const bool parks = park_at < deadline_ && !peer_closed_;
    if (parks && now >= park_at) return head_result::waiting;
    const fill_result f = fill(left_until(parks ? park_at : deadline_, now), true);
    scanned_ = 0;
    switch (f) {
        case fill_result::ok: return std::nullopt;
        case fill_result::timed_out:
            if (clock::now() < deadline_ && parks) return head_result::waiting;
            refusal = 408;
            return head_result::refused;
        case fill_result::at_end:
            if (nothing_yet) return head_result::peer_closed;
            refusal = 400;  // the peer stopped half-way through a head
            return head_result::refused;
        case fill_result::full: refusal = 431; return head_result::refused;  // more than a head may hold
        case fill_result::refused: refusal = 503; return head_result::refused;
        case fill_result::failed: break;
    }
    return head_result::failed;
}

head_result connection::read_head(clock::time_point park_at, int& refusal) {
    pending_head& h = *head_;
    for (;;) {
        std::string_view v = in_.view();
        if (!h.parser.got_some()) {
            // empty lines before a request line are allowed and skipped
            while (v.starts_with("\r\n")) {
                in_.consume(2);
                v = in_.view();
            }
            if (v.empty() || v == "\r") {
                if (auto end = more_head(park_at, v.empty(), refusal)) return *end;
                continue;
            }
        }
        boost::beast::error_code ec;
        std::size_t n = h.parser.put(boost::asio::const_buffer(v.data(), v.size()), ec);
        in_.consume(n);
        if (n > 0) {
            // The parser takes the request line on its own and then limits the fields alone; the
            // limit is for the whole head, so the fields get what the line left of it.
            h.consumed += n;
            h.parser.header_limit(static_cast<std::uint32_t>(head_limit - std::min<std::size_t>(h.consumed, head_limit)));
            // counted, never refused: the bytes are in memory already, and the buffer's growth is
            // where a head is refused
            if (budget_) budget_->take(n);
            h.charged += n;
        }
        if (!ec && h.parser.is_header_done()) {
            // a whole head taken in one go has had the limit for its fields and its request line each
            if (h.consumed > head_limit) {
                refusal = 431;
                return head_result::refused;
            }
            return head_result::ok;
        }
        if (ec && ec != bhttp::error::need_more) {
            refusal = ec == bhttp::error::header_limit ? 431 : 400;
            return head_result::refused;
        }
        if (auto end = more_head(park_at, false, refusal)) return *end;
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

void connection::plan_preread(pending_head& h) {
    const request_parser& p = h.parser;
    if (p.is_done()) return;  // no body
    const boost::optional<std::uint64_t> declared = p.bhttp::basic_parser<true>::content_length();
    // a chunked body is read as the handler asks; an invited one must not be waited for before the
    // invitation
    if (!declared || *declared > served_connection::preread_limit) return;
    if (p.expect_continue && h.req.version >= 11) return;
    h.body_wanted = *declared;
}

bool connection::gather_body(clock::time_point park_at, bool& ended) {
    ended = false;
    if (waiting_ != wait::body) {
        waiting_ = wait::body;
        deadline_ = clock::now() + limits_.body_pause;
    }
    while (in_.size() < head_->body_wanted) {
        const clock::time_point now = clock::now();
        if (now >= deadline_) {
            refuse(408);
            ended = true;
            return false;
        }
        const bool parks = park_at < deadline_ && !peer_closed_;
        if (parks && now >= park_at) return false;
        switch (fill(left_until(parks ? park_at : deadline_, now), false)) {
            case fill_result::ok: deadline_ = clock::now() + limits_.body_pause; break;
            case fill_result::timed_out: break;  // the loop's top tells the pause's end from the linger's
            // the body is cut short or cannot be gathered: the handler's reads find out how
            default: return true;
        }
    }
    return true;
}

bool connection::head_may_be_complete() {
    std::string_view v = in_.view();
    const bool started = head_ && head_->parser.got_some();
    if (!started) {
        while (v.starts_with("\r\n")) {
            in_.consume(2);
            v = in_.view();
        }
        scanned_ = 0;
        if (v.empty()) return false;
    }
    // a head whose fields have been taken up to a line ends with the next empty line
    if (started && v.starts_with("\r\n")) return true;
    const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    scanned_ = v.size();
    return v.find("\r\n\r\n", from) != std::string_view::npos;
}

served_connection::intake connection::take_available() {
    if (in_.room_left() == 0) return served_connection::intake::turn;  // the turn answers 431
    // only the waiter's thread takes bytes this way: one buffer for all its connections
    thread_local std::unique_ptr<char[]> scratch;
    if (!scratch) scratch.reset(new (std::nothrow) char[intake_size]);
    if (!scratch) return served_connection::intake::turn;
    bool would_block = false;
    bool at_end = false;
    std::error_code ec;
    const std::size_t n = stream_.read_available(scratch.get(), std::min(intake_size, in_.room_left()), would_block,
                                                 at_end, ec);
    if (ec) return served_connection::intake::ended;
    if (would_block) return served_connection::intake::wait;
    if (at_end) {
        const bool owed_nothing = waiting_ == wait::request || (waiting_ == wait::head && !head_ && in_.empty());
        peer_closed_ = true;
        return owed_nothing ? served_connection::intake::ended : served_connection::intake::turn;
    }
    const clock::time_point now = clock::now();
    if (waiting_ == wait::request) {
        waiting_ = wait::head;
        deadline_ = now + limits_.head;
    }
    const bool body = waiting_ == wait::body;
    if (!in_.append(std::string_view(scratch.get(), n), true)) {
        if (body) return served_connection::intake::turn;  // the handler reads the rest as it comes
        (void)stream_.send_available(server_reply(503));
        return served_connection::intake::refused;
    }
    if (body) {
        deadline_ = now + limits_.body_pause;
        return in_.size() >= head_->body_wanted ? served_connection::intake::turn : served_connection::intake::wait;
    }
    return in_.room_left() == 0 || head_may_be_complete() ? served_connection::intake::turn
                                                          : served_connection::intake::wait;
}

bool connection::time_out() {
    if (waiting_ == wait::request) return false;
    (void)stream_.send_available(server_reply(408));
    return true;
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
        fill_result f = fill(limits_.body_pause, false);
        if (f == fill_result::full) return body_result::malformed;
        if (f == fill_result::timed_out) return body_result::timed_out;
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

void connection::read_body_into(exchange& ex, std::string* piece) {
    const body_result r = read_body(ex.parser, piece);
    if (r == body_result::too_large) {
        refuse_body(ex, r, 413);  // what came within the bound is still the handler's, as below
    } else if (r == body_result::timed_out) {
        refuse_body(ex, r, 408);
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
        refuse_body(ex, body_result::too_large, 413);
        return false;
    }
    return true;
}

void connection::refuse_body(exchange& ex, body_result why, int status) {
    ex.body_failure = why;
    ex.body_done = true;
    ex.state.body_unsettled = true;
    ex.state.answered = status;
    if (ex.rep->head_sent()) stream_.close();
    else refuse(status);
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
    if (rep.stream()) {
        // The connection is the stream's from here on, once what the peer sent with the request is
        // read (a stream's request has no body, as a rule): nothing is read or written on it after.
        if (!ex.body_done && !ex.continue_owed) read_rest(ex);
        if (ex.body_failure || ex.continue_owed) {
            rep.stream()->close();
            stream_.close();
            return false;
        }
        streaming_ = rep.stream();
        return false;
    }
    // Reading the rest of the body before the reply goes out means a malformed one can still be
    // answered with 400, and the peer is never reset while it is sending.
    if (!ex.body_done && !ex.continue_owed && !rep.head_sent()) read_rest(ex);
    if (ex.state.answered) return false;
    if (ex.body_failure == body_result::malformed && !rep.head_sent()) {
        refuse(400);
        return false;
    }
    if (!rep.finish()) return false;  // the peer went away
    if (!ex.body_done && !ex.continue_owed) read_rest(ex);
    if (rep.closes_connection() || ex.continue_owed || ex.body_failure) {
        if (!ex.state.answered) stream_.close();
        return false;
    }
    return true;
}

bool connection::serve_one(pending_head& h) {
    request& req = h.req;
    request_parser& parser = h.parser;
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

served_connection::turn_end connection::serve(milliseconds linger) {
    const bool may_park = linger != served_connection::no_limit;
    for (;;) {
        const clock::time_point now = clock::now();
        const clock::time_point park_at = may_park ? now + linger : never;
        if (!head_ && in_.empty()) {
            // the wait for the next request is its first read; a turn that may park waits no longer
            // than its linger, with the same limit every time (the socket keeps it set)
            const milliseconds left = left_until(deadline_, now);
            if (left.count() == 0) {
                if (waiting_ == wait::request) return served_connection::turn_end::ended;
                refuse(408);
                return served_connection::turn_end::ended;
            }
            switch (fill(may_park ? std::min(linger, left) : left, true)) {
                case fill_result::ok: break;
                case fill_result::timed_out:
                    if (clock::now() < deadline_ && may_park) {
                        in_.release();
                        return served_connection::turn_end::waiting;
                    }
                    if (waiting_ != wait::request) refuse(408);
                    return served_connection::turn_end::ended;
                case fill_result::refused: refuse(503); return served_connection::turn_end::ended;
                default: return served_connection::turn_end::ended;  // the peer is gone: nothing to say
            }
        }
        if (!head_) start_head(now);
        if (!head_->judged) {
            int refusal = 0;
            switch (read_head(park_at, refusal)) {
                case head_result::ok: break;
                case head_result::waiting: return served_connection::turn_end::waiting;
                case head_result::refused: refuse(refusal); return served_connection::turn_end::ended;
                case head_result::peer_closed:
                case head_result::failed: return served_connection::turn_end::ended;
            }
            if (int status = judge_head(head_->parser, head_->req)) {
                refuse(status);
                return served_connection::turn_end::ended;
            }
            head_->judged = true;
            plan_preread(*head_);
        }
        if (head_->body_wanted > in_.size()) {
            bool ended = false;
            if (!gather_body(park_at, ended))
                return ended ? served_connection::turn_end::ended : served_connection::turn_end::waiting;
        }
        std::unique_ptr<pending_head> h = std::move(head_);
        if (!serve_one(*h))
            return streaming_ ? served_connection::turn_end::streaming : served_connection::turn_end::ended;
        h.reset();
        in_.shrink();
        waiting_ = wait::request;
        deadline_ = clock::now() + limits_.idle;
    }
}

}  // namespace

struct served_connection::state {
    state(byte_stream& stream, const handler& h, std::string_view remote, const client_limits& limits, head_budget* budget)
        : c(stream, h, remote, limits, budget) {}
    connection c;
};

served_connection::served_connection(byte_stream& stream, const handler& h, std::string_view remote_address,
                                     const client_limits& limits, head_budget* budget)
    : state_(std::make_unique<state>(stream, h, remote_address, limits, budget)) {}

served_connection::~served_connection() = default;

served_connection::turn_end served_connection::serve(std::chrono::milliseconds linger) { return state_->c.serve(linger); }
served_connection::clock::time_point served_connection::deadline() const { return state_->c.deadline(); }
bool served_connection::waits_for_request() const { return state_->c.waits_for_request(); }
served_connection::intake served_connection::take_available() { return state_->c.take_available(); }
bool served_connection::time_out() { return state_->c.time_out(); }
std::shared_ptr<event_stream> served_connection::take_stream() { return state_->c.take_stream(); }

void serve_connection(byte_stream& stream, const handler& h, std::string_view remote_address) {
    static const client_limits defaults;
    served_connection c(stream, h, remote_address, defaults, nullptr);
    // a stream needs a socket: here it ends at once
    if (c.serve(served_connection::no_limit) == served_connection::turn_end::streaming) c.take_stream()->go_live({});
}

void serve_in_turns(byte_stream& stream, const handler& h, std::string_view remote_address,
                    const client_limits& limits, head_budget* budget) {
    served_connection c(stream, h, remote_address, limits, budget);
    for (;;) {
        const served_connection::turn_end end = c.serve(std::chrono::milliseconds(0));
        if (end == served_connection::turn_end::streaming) c.take_stream()->go_live({});
        if (end != served_connection::turn_end::waiting) return;
        for (;;) {
            const served_connection::intake got = c.take_available();
            if (got == served_connection::intake::turn) break;
            if (got != served_connection::intake::wait) return;
        }
    }
}

}  // namespace tally::http
