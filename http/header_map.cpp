/*
 * Brings names to one canonical spelling before they touch the map, so that a plain byte
 * comparison of keys ignores letter case. Both the changing methods and the lookups build a
 * canonical_key first. set and add then go through slot, which finds or makes the entry; erase and
 * the lookups only search, so asking for an absent name leaves the map as it was.
 */
#include "http/header_map.hpp"

#include <cstring>

#include "base/ascii.hpp"
#include "http/text.hpp"

namespace tally::http {
namespace {

// Writes the canonical form of `name` to `out`, which has room for name.size() bytes.
void canonicalize(std::string_view name, char* out) {
    bool upper = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // A bad byte may turn up after some letters were already changed, so the whole name is
        // copied over them: "ab c" stays "ab c" rather than "Ab c".
        if (!is_token_char(static_cast<unsigned char>(c))) {
            std::memcpy(out, name.data(), name.size());  // no token: the name stays as it came
            return;
        }
        out[i] = upper ? base::to_upper(c) : base::to_lower(c);
        upper = c == '-';
    }
}

// The canonical form of a name for a lookup, made on the stack when it is of the usual length.
class canonical_key {
public:
    explicit canonical_key(std::string_view name) {
        if (name.size() <= sizeof small_) {
            canonicalize(name, small_);
            view_ = std::string_view(small_, name.size());
        } else {
            large_ = canonical_header_name(name);
            view_ = large_;
        }
    }
    // view_ may point into this object's own small_, so a copied key would look at the bytes of
    // its source.
    canonical_key(const canonical_key&) = delete;
    canonical_key& operator=(const canonical_key&) = delete;
    std::string_view view() const { return view_; }

private:
    char small_[64];
    std::string large_;
    std::string_view view_;
};

}  // namespace

std::string canonical_header_name(std::string_view name) {
    std::string out(name.size(), '\0');
    canonicalize(name, out.data());
    return out;
}

header_map::values& header_map::slot(std::string_view name) {
    const canonical_key key(name);
    auto it = fields_.lower_bound(key.view());
    // lower_bound gives the place where a missing name belongs, so the insert needs no second
    // search.
    if (it == fields_.end() || it->first != key.view()) it = fields_.emplace_hint(it, key.view(), values{});
    return it->second;
}

void header_map::set(std::string_view name, std::string value) {
    values& v = slot(name);
    v.clear();
    v.push_back(std::move(value));
}

void header_map::add(std::string_view name, std::string value) { slot(name).push_back(std::move(value)); }

void header_map::erase(std::string_view name) {
    const canonical_key key(name);
    if (auto it = fields_.find(key.view()); it != fields_.end()) fields_.erase(it);
}

bool header_map::contains(std::string_view name) const { return fields_.find(canonical_key(name).view()) != fields_.end(); }

const std::string* header_map::get(std::string_view name) const {
    auto it = fields_.find(canonical_key(name).view());
    if (it == fields_.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

const header_map::values* header_map::all(std::string_view name) const {
    auto it = fields_.find(canonical_key(name).view());
    return it == fields_.end() ? nullptr : &it->second;
}

}  // namespace tally::http
