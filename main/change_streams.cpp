#include "main/change_streams.hpp"

#include <sodium.h>

#include <charconv>
#include <vector>

#include "accounts/session_token.hpp"
#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "shell/json_reply.hpp"
#include "store/data_changes.hpp"

namespace tally {
namespace {

constexpr std::size_t epoch_bytes = 8;  // 16 hex digits

std::string new_epoch() {
    unsigned char bytes[epoch_bytes];
    randombytes_buf(bytes, sizeof bytes);
    std::string epoch;
    for (unsigned char b : bytes) base::append_hex(epoch, b, 2);
    return epoch;
}

http::event_hub::options hub_options() {
    http::event_hub::options o;
    o.per_key = change_streams::streams_per_user;
    o.stream.comment = ": keep-alive\n\n";
    o.stream.comment_every = change_streams::keep_alive_every;
    return o;
}

std::string event_id(std::string_view epoch, std::uint64_t last) { return std::string(epoch) + "-" + std::to_string(last); }

}  // namespace

change_streams::change_streams(store::db_handle& db, accounts::session_store& sessions)
    : db_(db), sessions_(sessions), epoch_(new_epoch()), hub_(hub_options()) {}

std::string change_streams::hello_event(std::string_view epoch, std::uint64_t last) {
    return "id: " + event_id(epoch, last) + "\nevent: hello\ndata: {}\n\n";
}

std::string change_streams::change_event(std::string_view epoch, std::uint64_t last, unsigned tables) {
    // in this order, each once: the page reads again what each names
    static constexpr std::pair<unsigned, std::string_view> names[] = {
        {store::data_changes::history, "history"},
        {store::data_changes::tasks, "tasks"},
        {store::data_changes::users, "users"},
        {store::data_changes::schedules, "schedules"},
    };
    std::string list;
    for (const auto& [bit, name] : names) {
        if ((tables & bit) == 0) continue;
        if (!list.empty()) list += ", ";
        list += "\"" + std::string(name) + "\"";
    }
    return "id: " + event_id(epoch, last) + "\nevent: change\ndata: {\"tables\": [" + list + "]}\n\n";
}

std::optional<std::uint64_t> change_streams::sequence_of(std::string_view last_event_id, std::string_view epoch) {
    if (last_event_id.size() <= epoch.size() + 1 || !last_event_id.starts_with(epoch) || last_event_id[epoch.size()] != '-')
        return std::nullopt;
    const std::string_view digits = last_event_id.substr(epoch.size() + 1);
    if (!base::is_digit(digits.front())) return std::nullopt;  // no sign, no blank
    std::uint64_t sequence = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return sequence;
}

void change_streams::open(shell::context& c) {
    const std::int64_t uid = c.user()->uid;
    // the gate found the session live, so the credential is a token
    const std::string digest = accounts::session_token_digest(c.credential()->token).value_or(std::string());
    std::optional<std::uint64_t> seen;
    bool asked = false;  // a Last-Event-ID came, whatever it says
    if (const std::string* id = c.request().headers.get("Last-Event-ID")) {
        asked = true;
        seen = sequence_of(*id, epoch_);
    }
    // what other processes committed until now is in the hello's id
    db_.changes().look_now();

    c.writer().header().set("Content-Type", "text/event-stream");
    std::lock_guard order(order_);
    const store::data_changes::news news = db_.changes().after(seen.value_or(0));
    std::string first = hello_event(epoch_, news.last);
    if (asked) {
        const unsigned tables = seen ? news.tables.value_or(store::data_changes::every_table) : store::data_changes::every_table;
        if (tables != 0) first += change_event(epoch_, news.last, tables);
    }
    std::shared_ptr<http::event_stream> stream = hub_.open(c.writer(), uid, digest);
    if (!stream) {
        // a reply that cannot become a stream (a writer of a test's): the first events as its body
        shell::write_json_text(c, 200, first);
        return;
    }
    stream->push(std::move(first));
    std::lock_guard lock(watched_mutex_);
    watched_[digest] = uid;
}

void change_streams::session_ended(std::int64_t uid, const std::string& digest) {
    hub_.close(uid, digest);
    std::lock_guard lock(watched_mutex_);
    watched_.erase(digest);
}

void change_streams::changed(std::uint64_t last, unsigned tables) {
    if (tables != 0) {
        auto bytes = std::make_shared<const std::string>(change_event(epoch_, last, tables));
        std::lock_guard order(order_);
        hub_.broadcast(bytes);
    }
    // another process's commit may have ended sessions (tally-admin end-sessions, set-password,
    // remove-user, restore): they are looked at then, and now and then for the rest
    const auto now = std::chrono::steady_clock::now();
    if (tables == store::data_changes::every_table || check_due_.exchange(false) || now >= next_check_) {
        next_check_ = now + sessions_checked_every;
        check_sessions();
    }
}

void change_streams::check_sessions() {
    std::vector<std::string> digests;
    {
        std::lock_guard lock(watched_mutex_);
        // a user whose streams have all ended since needs no more looking after
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (hub_.open_streams(it->second) == 0) {
                it = watched_.erase(it);
            } else {
                digests.push_back(it->first);
                ++it;
            }
        }
    }
    if (digests.empty()) return;
    // a store that fails now (a lock held too long) is asked again at the next check
    auto ended = sessions_.ended_among(digests, accounts::unix_seconds_now());
    if (!ended) return;
    for (const std::string& digest : *ended) {
        std::int64_t uid = 0;
        {
            std::lock_guard lock(watched_mutex_);
            auto it = watched_.find(digest);
            if (it == watched_.end()) continue;
            uid = it->second;
            watched_.erase(it);
        }
        hub_.close(uid, digest);
    }
}

}  // namespace tally
