/*
 * Runs a request's chain of handlers and answers questions about the client's address. One index
 * drives the chain: run starts it, next moves it on, and abort sets it so high that the loop in
 * next ends. The address methods read the same peer and headers but differ in which set of trusted
 * proxies they apply.
 */
#include "shell/context.hpp"

#include "base/white_space.hpp"
#include "shell/client_address.hpp"

namespace tally::shell {

void context::run(const chain& members) {
    chain_ = &members;
    if (members.empty()) return;
    index_ = 0;
    members[0](*this);
    // If the first member called next() itself, the index already stands at the last member and
    // this call does nothing.
    next();
}

void context::next() {
    if (chain_ == nullptr) return;
    while (!aborted() && index_ + 1 < chain_->size()) {
        ++index_;
        (*chain_)[index_](*this);
    }
}

void context::abort_with_status(int code) {
    writer_.set_status(code);
    writer_.commit();
    abort();
}

attached_error& context::abort_with_error(int code, std::string text) {
    abort_with_status(code);
    return attach_error(std::move(text));
}

// The returned reference holds only until the next error is attached, since the vector may then
// move its elements.
attached_error& context::attach_error(std::string text) {
    errors_.push_back(attached_error{std::move(text), error_kind::plain});
    return errors_.back();
}

namespace {

// A context made without a reading of forwarding headers reads them as without TALLY_TRUSTED_PROXIES.
const forwarding& reading_or_unset(const forwarding* forwarded) {
    static const forwarding unset;
    return forwarded ? *forwarded : unset;
}

}  // namespace

std::string context::client_address() const {
    return shell::client_address(request_.remote_address, request_.headers, reading_or_unset(forwarded_).logged);
}

std::string context::trusted_client_address() const {
    return shell::client_address(request_.remote_address, request_.headers, reading_or_unset(forwarded_).decisive);
}

bool context::from_trusted_proxy() const {
    const auto split = split_host_port(base::trim_unicode_space(request_.remote_address));
    if (!split) return false;
    const auto peer = parse_ip(split->first);
    return peer && reading_or_unset(forwarded_).decisive.trusts(*peer);
}

}  // namespace tally::shell
