#pragma once
// The one temporary-directory helper of the tests.

#include <filesystem>

namespace tally::testing {

// A fresh directory under the system's temporary directory, removed with everything in it on
// destruction (its own permissions given back first, should a test have taken them). The path is
// canonical, so that it compares equal to what /proc shows for files inside it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tally::testing
