#pragma once
// The request context: everything one request has while its chain runs. It is made for one request on
// the thread of its connection and dropped when dispatch is done with it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credential.hpp"
#include "accounts/session_user.hpp"
#include "base/metrics.hpp"
#include "http/request.hpp"
#include "shell/mode.hpp"
#include "shell/proxy_trust.hpp"
#include "shell/reply_writer.hpp"
#include "store/db_handle.hpp"

namespace tally::shell {

class context;
using handler = std::function<void(context&)>;
using chain = std::vector<handler>;

enum class error_kind {
    plain,    // listed in the request's log line
    binding,  // a body that did not bind: kept from the log and from the peer
};

struct attached_error {
    std::string text;
    error_kind kind = error_kind::plain;
};

class context {
public:
    // `forwarded` must outlive the context; nothing: the log line believes every peer, decisions none.
    context(http::request& request, http::response_writer& server_reply, mode m, const forwarding* forwarded = nullptr)
        : request_(request), writer_(server_reply, m), mode_(m), forwarded_(forwarded) {}
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    http::request& request() { return request_; }
    const http::request& request() const { return request_; }
    reply_writer& writer() { return writer_; }
    shell::mode mode() const { return mode_; }

    // Runs the chain from its first member.
    void run(const chain& members);
    // Runs the members after the running one, each after the previous returns, until the chain ends
    // or the context is aborted.
    void next();
    // No further member runs; the running one goes on to its end.
    void abort() { index_ = aborted_index; }
    bool aborted() const { return index_ >= aborted_index; }

    void set_status(int code) { writer_.set_status(code); }
    void abort_with_status(int code);
    attached_error& abort_with_error(int code, std::string text);
    attached_error& attach_error(std::string text);
    const std::vector<attached_error>& errors() const { return errors_; }

    // The value that the matched route's `*filepath` took, or empty.
    const std::string& filepath() const { return filepath_; }
    void set_filepath(std::string value) { filepath_ = std::move(value); }

    // The address the request log line shows.
    std::string client_address() const;
    // The client as far as trusted proxies vouch for it (without TALLY_TRUSTED_PROXIES, the socket's
    // peer): what the login throttle counts by, never a header that any client may write.
    std::string trusted_client_address() const;
    // Whether the socket's peer is one of TALLY_TRUSTED_PROXIES, whose other forwarding headers
    // (X-Forwarded-Host) count too.
    bool from_trusted_proxy() const;

    // The session's user, set by the session gate; nothing on a route without the gate, and on one
    // whose handler checks the session in its own write.
    const std::optional<accounts::session_user>& user() const { return user_; }
    void set_user(accounts::session_user u) { user_ = std::move(u); }

    // The credential the request presented, set by the session gate (and the write gate) when it let
    // the request through; nothing on a route without one.
    const std::optional<accounts::credential>& credential() const { return credential_; }
    void set_credential(accounts::credential presented) { credential_ = std::move(presented); }

    // What the request counts in for /metrics: its route's counts, set by dispatch.
    base::metrics::route_counts* counts() const { return counts_; }
    void set_counts(base::metrics::route_counts* counts) { counts_ = counts; }

    // The version of `db`'s file as this request first read it (db_handle::version()): the session
    // gate and the handler of one request answer on one version, read once. A request runs on the one
    // store handle of the process.
    const std::optional<store::data_version>& data_version(store::db_handle& db) {
        if (!version_read_) {
            version_ = db.version();
            version_read_ = true;
        }
        return version_;
    }

private:
    static constexpr std::size_t aborted_index = static_cast<std::size_t>(-1) / 2;

    http::request& request_;
    reply_writer writer_;
    shell::mode mode_;
    const forwarding* forwarded_;
    const chain* chain_ = nullptr;
    std::size_t index_ = 0;  // of the member running now
    std::vector<attached_error> errors_;
    std::string filepath_;
    std::optional<accounts::session_user> user_;
    std::optional<accounts::credential> credential_;
    base::metrics::route_counts* counts_ = nullptr;
    bool version_read_ = false;
    std::optional<store::data_version> version_;
};

}  // namespace tally::shell
