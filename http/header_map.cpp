#include "http/header_map.hpp"

#include "base/ascii.hpp"
#include "http/text.hpp"

namespace tally::http {

std::string canonical_header_name(std::string_view name) {
    for (unsigned char c : name) {
        if (!is_token_char(c)) return std::string(name);
    }
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        c = upper ? base::to_upper(c) : base::to_lower(c);
        upper = (c == '-');
    }
    return out;
}

void header_map::set(std::string_view name, std::string value) {
    auto& v = fields_[canonical_header_name(name)];
    v.clear();
    v.push_back(std::move(value));
}

void header_map::add(std::string_view name, std::string value) {
    fields_[canonical_header_name(name)].push_back(std::move(value));
}

void header_map::erase(std::string_view name) { fields_.erase(canonical_header_name(name)); }

bool header_map::contains(std::string_view name) const {
    return fields_.find(canonical_header_name(name)) != fields_.end();
}

const std::string* header_map::get(std::string_view name) const {
    auto it = fields_.find(canonical_header_name(name));
    if (it == fields_.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

const header_map::values* header_map::all(std::string_view name) const {
    auto it = fields_.find(canonical_header_name(name));
    return it == fields_.end() ? nullptr : &it->second;
}

}  // namespace tally::http
