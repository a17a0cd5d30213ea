#include "http/byte_stream.hpp"

#include <algorithm>
#include <cstring>

namespace tally::http {

std::size_t memory_stream::read_some(char* data, std::size_t size, bool& at_end, std::error_code& ec) {
    ec.clear();
    at_end = false;
    if (pos_ >= input_.size()) {
        at_end = true;
        return 0;
    }
    std::size_t n = std::min({size, chunk_, input_.size() - pos_});
    std::memcpy(data, input_.data() + pos_, n);
    pos_ += n;
    return n;
}

write_result memory_stream::write_all(std::span<const std::string_view> pieces) {
    for (std::string_view p : pieces) output_.append(p);
    return {};
}

}  // namespace tally::http
