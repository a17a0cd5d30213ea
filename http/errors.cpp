#include "http/errors.hpp"

#include <array>
#include <cstring>
#include <mutex>

namespace tally::http {
namespace {

// Error codes carry only an int, so the texts live here, indexed by a running number. A ring keeps
// memory bounded however many peers go away during a long run.
class net_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "tally.net"; }

    std::string message(int v) const override {
        std::lock_guard lock(mutex_);
        const entry& e = ring_[slot(v)];
        if (e.id == v) return e.text;
        return "network error";
    }

    std::error_condition default_error_condition(int v) const noexcept override {
        std::lock_guard lock(mutex_);
        const entry& e = ring_[slot(v)];
        if (e.id == v) return std::error_condition(e.errno_value, std::generic_category());
        return std::error_condition(v, *this);
    }

    int add(std::string text, int errno_value) {
        std::lock_guard lock(mutex_);
        // ids run from 1 and wrap before overflow; 0 would read as "no error"
        next_id_ = next_id_ >= 1'000'000'000 ? 1 : next_id_ + 1;
        entry& e = ring_[slot(next_id_)];
        e.id = next_id_;
        e.errno_value = errno_value;
        e.text = std::move(text);
        return next_id_;
    }

private:
    struct entry {
        int id = 0;
        int errno_value = 0;
        std::string text;
    };
    static std::size_t slot(int v) { return static_cast<unsigned>(v) % ring_size; }

    static constexpr std::size_t ring_size = 1024;
    mutable std::mutex mutex_;
    std::array<entry, ring_size> ring_;
    int next_id_ = 0;
};

net_category& net() {
    static net_category c;
    return c;
}

class reply_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "tally.reply"; }
    std::string message(int v) const override {
        switch (static_cast<reply_errc>(v)) {
            case reply_errc::content_length_exceeded:
                return "http: wrote more than the declared Content-Length";
        }
        return "reply error";
    }
};

}  // namespace

std::error_code make_net_error(std::string text, int errno_value) {
    return std::error_code(net().add(std::move(text), errno_value), net());
}

std::error_code make_error_code(reply_errc e) {
    static reply_category c;
    return std::error_code(static_cast<int>(e), c);
}

}  // namespace tally::http
