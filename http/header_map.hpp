#pragma once
// The header fields of a request or a reply. Names are kept in canonical form ("content-type" is
// stored as "Content-Type": the first letter and every letter after a hyphen upper case, the rest
// lower case), compared without regard to case, and iterated in sorted order of that form, which is
// the order in which replies and request dumps write them. A name may carry several values.
// Not thread-safe: a map belongs to one request.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tally::http {

// Gives the canonical form of a header name. A name holding a blank or a byte that may not stand in
// a header name is given back unchanged, so that it is never merged with another.
std::string canonical_header_name(std::string_view name);

class header_map {
public:
    using values = std::vector<std::string>;
    using const_iterator = std::map<std::string, values, std::less<>>::const_iterator;

    // Replaces every value of `name` by `value`.
    void set(std::string_view name, std::string value);
    // Appends `value` to the values of `name`.
    void add(std::string_view name, std::string value);
    void erase(std::string_view name);
    void clear() { fields_.clear(); }

    bool contains(std::string_view name) const;
    // The first value of `name`, or nullptr when it has none.
    const std::string* get(std::string_view name) const;
    // Every value of `name`, or nullptr when it has none.
    const values* all(std::string_view name) const;

    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }
    const_iterator begin() const { return fields_.begin(); }
    const_iterator end() const { return fields_.end(); }

private:
    // The values of `name`, made empty when it has none.
    values& slot(std::string_view name);

    // Keyed by canonical name; looked up by a view, so that finding a field allocates nothing.
    std::map<std::string, values, std::less<>> fields_;
};

}  // namespace tally::http
