#pragma once
// The indented JSON text of a listing, written a record at a time, for a reply too long to hold whole:
// the pieces together are, byte for byte, what write_indented gives for the whole value. Two forms:
// a list held by a record of one member (a listing's reply: {"history": [...]}, null while the list
// got no element), and a bare list (null likewise).
//
// Usage: for each record, add(record, out); then finish(out). `out` may be sent and cleared between
// calls. Not thread-safe: one writer per reply.

#include <string>
#include <string_view>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/write.hpp"

namespace tally::json {

template <record Item>
class list_text {
public:
    // The bare list.
    list_text() = default;
    // The list as the one member of Holder, which must have exactly one, a list of Item.
    template <record Holder>
    static list_text held_by() {
        static_assert(detail::field_count<Holder> == 1, "the holder of a listing has its list alone");
        using member = std::remove_cvref_t<decltype(std::declval<Holder>().*(std::get<0>(Holder::json_fields()).member))>;
        static_assert(std::is_same_v<member, std::optional<std::vector<Item>>>, "the holder's member is a list of Item");
        list_text t;
        t.key_ = std::get<0>(Holder::json_fields()).key;
        t.held_ = true;
        return t;
    }

    // Appends `item` to `out`, with what comes before it: the list's opening for the first.
    void add(const Item& item, std::string& out) {
        detail::sink to(out);
        if (count_ == 0) {
            if (held_) {
                to.put("{\n    \"");
                to.put(key_);
                to.put("\": [");
            } else {
                to.put('[');
            }
        } else {
            to.put(',');
        }
        ++count_;
        to.line_break(item_level());
        detail::write_value(item, to, item_level());
    }

    // Appends what ends the value to `out`.
    void finish(std::string& out) {
        detail::sink to(out);
        if (count_ == 0) {
            if (held_) {
                to.put("{\n    \"");
                to.put(key_);
                to.put("\": null\n}");
            } else {
                to.put("null");
            }
            return;
        }
        to.line_break(item_level() - 1);
        to.put(']');
        if (held_) to.put("\n}");
    }

    std::size_t count() const { return count_; }

private:
    std::size_t item_level() const { return held_ ? 2 : 1; }

    std::string_view key_;
    bool held_ = false;
    std::size_t count_ = 0;
};

}  // namespace tally::json
