/*
 * Makes a uniquely named directory with mkdtemp and removes it in the destructor, where errors go
 * into an ignored code.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tally::testing {
namespace fs = std::filesystem;

temp_dir::temp_dir() {
    // mkdtemp writes the name it chose over the X's, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "tally-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = fs::canonical(pattern);
}

temp_dir::~temp_dir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace tally::testing
