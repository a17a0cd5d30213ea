#include "store/data_version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tally::store {
namespace {

// SQLite's lock bytes (its file format: "the lock-byte page"): a reader takes a read lock on one of
// the shared bytes; a writer that commits, or holds an exclusive transaction, a write lock on all.
constexpr off_t pending_byte = 0x40000000;
constexpr off_t shared_first = pending_byte + 2;
constexpr off_t shared_size = 510;
// every lock byte, the reserved one included: what any connection holds while it reads or writes
constexpr off_t all_locks_size = shared_first + shared_size - pending_byte;

constexpr std::size_t header_read = 44;  // up to the end of the bytes a version takes
constexpr std::size_t version_offset = 24;
constexpr std::size_t schema_offset = 40;  // the schema cookie, big-endian
constexpr char magic[] = "SQLite format 3";  // and its terminating zero: 16 bytes
constexpr unsigned char write_ahead_log = 2;  // bytes 18 and 19, the write and read versions

std::string plain_path(std::string data_source) {
    // a URI names its file after options that SQLite alone reads; an in-memory database has none
    if (data_source.empty() || data_source.starts_with("file:") || data_source == ":memory:") return {};
    return data_source;
}

// Whether another process holds a write lock on the shared bytes: committing, or in an exclusive
// transaction. A lock of this process's own connections is no conflict to F_GETLK.
bool written_by_another_process(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = shared_first;
    probe.l_len = shared_size;
    if (::fcntl(fd, F_GETLK, &probe) != 0) return true;  // cannot tell: as if locked
    return probe.l_type != F_UNLCK;
}

// Whether any lock is held on the file, this process's own included: an open file description's lock
// conflicts with every process's POSIX locks.
bool locked_by_anyone(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = pending_byte;
    probe.l_len = all_locks_size;
    probe.l_pid = 0;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
    return probe.l_type != F_UNLCK;
}

}  // namespace

data_version_reader::data_version_reader(std::string data_source) : path_(plain_path(std::move(data_source))) {}

data_version_reader::~data_version_reader() {
    std::lock_guard lock(opening_);
    if (const opened_file* now = current_.load()) retired_.push_back(now);
    let_go_of_retired();
}

std::optional<data_version> data_version_reader::read() {
    const opened_file* file = file_at_path();
    if (!file) return std::nullopt;
    if (written_by_another_process(file->fd)) return std::nullopt;
    unsigned char header[header_read];
    const ssize_t got = ::pread(file->fd, header, sizeof header, 0);
    if (got != static_cast<ssize_t>(sizeof header)) return std::nullopt;
    if (std::memcmp(header, magic, sizeof magic) != 0) return std::nullopt;
    if (header[18] == write_ahead_log || header[19] == write_ahead_log) return std::nullopt;
    data_version version;
    version.device = file->device;
    version.inode = file->inode;
    std::copy_n(header + version_offset, version.header.size(), version.header.begin());
    for (std::size_t i = 0; i < 4; ++i) version.schema = version.schema << 8 | header[schema_offset + i];
    return version;
}

const data_version_reader::opened_file* data_version_reader::file_at_path() {
    if (path_.empty()) return nullptr;
    struct stat at_path {};
    if (::stat(path_.c_str(), &at_path) != 0) return nullptr;
    const opened_file* file = current_.load(std::memory_order_acquire);
    const auto is_at_path = [&](const opened_file* f) {
        return f && f->device == static_cast<std::uint64_t>(at_path.st_dev) && f->inode == static_cast<std::uint64_t>(at_path.st_ino);
    };
    if (is_at_path(file)) {
        if (any_retired_.load(std::memory_order_relaxed)) retry_retired();
        return file;
    }

    std::lock_guard lock(opening_);
    file = current_.load(std::memory_order_relaxed);
    if (is_at_path(file)) return file;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        // never closed: see the header
        files_.push_back(std::make_unique<opened_file>(opened_file{fd, 0, 0}));
        retired_.push_back(files_.back().get());
        any_retired_.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    files_.push_back(std::make_unique<opened_file>(
        opened_file{fd, static_cast<std::uint64_t>(opened.st_dev), static_cast<std::uint64_t>(opened.st_ino)}));
    if (file) retired_.push_back(file);
    current_.store(files_.back().get(), std::memory_order_release);
    let_go_of_retired();
    return files_.back().get();
}

void data_version_reader::retry_retired() {
    // a file that stays locked (another process keeps it open in a transaction) is tried again
    // once a second, not by every read
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now < next_retry_.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(opening_, std::try_to_lock);
    if (!lock) return;
    next_retry_.store(now + std::chrono::steady_clock::duration(std::chrono::seconds(1)).count(), std::memory_order_relaxed);
    let_go_of_retired();
}

void data_version_reader::let_go_of_retired() {
    std::erase_if(retired_, [](const opened_file* f) {
        if (locked_by_anyone(f->fd)) return false;
        // the number stays taken, on /dev/null, so that a thread still reading through it reads nothing
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0) return false;
        const bool moved = ::dup2(null_fd, f->fd) == f->fd;
        ::close(null_fd);
        return moved;
    });
    any_retired_.store(!retired_.empty(), std::memory_order_relaxed);
}

}  // namespace tally::store
