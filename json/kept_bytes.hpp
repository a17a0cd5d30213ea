#pragma once
// The bytes of a value that arrives in pieces, kept until it is complete. They are held in blocks of
// a fixed size rather than in one buffer that doubles as it grows: such a buffer holds twice its size
// each time it grows, so a value that never ends would cost twice what it sent; blocks cost the value
// and one block. One contiguous copy is made only once the value is complete.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tally::json::detail {

class kept_bytes {
public:
    static constexpr std::size_t block_size = 64 * 1024;

    void append(std::string_view bytes);
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // All the bytes in one text; the blocks are given back as they are copied, and nothing is kept.
    std::string join();

private:
    std::vector<std::string> blocks_;  // each filled to block_size before the next begins
    std::size_t size_ = 0;
};

}  // namespace tally::json::detail
