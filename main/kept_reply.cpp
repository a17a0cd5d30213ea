#include "main/kept_reply.hpp"

#include <utility>

namespace tally {

std::shared_ptr<const std::string> kept_reply::at(const store::data_version& now) const {
    std::lock_guard lock(mutex_);
    if (!text_ || version_ != now) return nullptr;
    return text_;
}

void kept_reply::keep(const store::data_version& version, std::shared_ptr<const std::string> text) {
    if (!text || text->size() > bound_) return;
    std::shared_ptr<const std::string> replaced;
    {
        std::lock_guard lock(mutex_);
        version_ = version;
        replaced = std::exchange(text_, std::move(text));
    }
    // a long text is freed outside the lock
}

}  // namespace tally
