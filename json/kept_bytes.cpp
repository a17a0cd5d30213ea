/*
 * Gathers appended bytes in 64 KiB blocks and joins them into one string, after which the object
 * is empty and can be filled again.
 */
#include "json/kept_bytes.hpp"

#include <algorithm>

namespace tally::json::detail {

void kept_bytes::append(std::string_view bytes) {
    size_ += bytes.size();
    while (!bytes.empty()) {
        if (blocks_.empty() || blocks_.back().size() == block_size) {
            blocks_.emplace_back();
            blocks_.back().reserve(block_size);
        }
        std::string& last = blocks_.back();
        const std::size_t n = std::min(bytes.size(), block_size - last.size());
        last.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

std::string kept_bytes::join() {
    std::string out;
    out.reserve(size_);
    for (std::string& block : blocks_) {
        out += block;
        // The swap frees the block's memory at once; clear() on the string could keep its
        // capacity.
        std::string().swap(block);
    }
    blocks_.clear();
    size_ = 0;
    return out;
}

}  // namespace tally::json::detail
