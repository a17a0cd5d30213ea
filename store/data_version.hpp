#pragma once
// The version of the database file's committed content, read without SQLite: what lets a reply or a
// session read from the file be kept until the file changes, and a watcher see that it did.
//
// A version is the file's identity (device and inode: a file put in place by `mv` is another file)
// and the 16 bytes of its header at offset 24: the change counter, the size in pages and the
// freelist's first page and count. In rollback-journal mode every commit that changes the file
// raises the change counter in the same write as its pages (SQLite's file format), whoever writes:
// this process, tally-admin, the sqlite3 shell. These are the bytes that SQLite itself compares to
// tell whether its page cache still holds, so two equal versions mean the same committed content.
// The schema cookie (offset 40) comes with them: it changes with every change of the schema, so two
// versions of one file with the same cookie have the same tables and columns.
//
// A version is read with stat(2) of the path, fcntl(2) F_GETLK and a pread(2) of the header: no lock
// is taken and no connection borrowed, so any number of threads read one at once. There is no
// version (nothing) when one cannot be told that way, and then the caller reads the file as it would
// without versions:
//   - no file at the path, one that cannot be opened, or one shorter than a header or not SQLite's;
//   - a file in write-ahead-log mode, whose commits go to the log and leave the header as it was;
//   - another process holds the write lock (it is committing, or holds BEGIN EXCLUSIVE): a read
//     would wait for that lock, so the caller's read meets it as a read always has;
//   - a data source that is no plain path (a URI, ":memory:").
//
// How to keep something read from the file: read a version before the read and another after it,
// and keep what was read only when both are there and equal; it holds while read() gives that version.
//
// The file is opened read-only, once for each file that appears at the path. The descriptor of a
// file that is no longer at the path is let go only once no lock is held on that file: closing a
// descriptor drops every POSIX lock that the process holds on its file, the locks of SQLite's
// connections included. Until then it stays open; it is then pointed at /dev/null rather than closed,
// so that a thread still reading through it reads nothing instead of another file.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tally::store {

struct data_version {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::array<unsigned char, 16> header{};
    std::uint32_t schema = 0;

    bool operator==(const data_version&) const = default;
};

// Whether `a` and `b` are versions of one file with the same schema (their content may differ).
inline bool same_schema(const data_version& a, const data_version& b) {
    return a.device == b.device && a.inode == b.inode && a.schema == b.schema;
}

// Thread-safe.
class data_version_reader {
public:
    // `data_source` as the store handle got it: a path (relative to the working directory, as SQLite
    // takes it), or a URI, which has no version. Opens nothing yet.
    explicit data_version_reader(std::string data_source);
    data_version_reader(const data_version_reader&) = delete;
    data_version_reader& operator=(const data_version_reader&) = delete;
    // Lets go of its descriptors as above: those of files still locked stay open.
    ~data_version_reader();

    // The version of the file at the path now, or nothing (see above).
    std::optional<data_version> read();

private:
    struct opened_file {
        int fd;
        std::uint64_t device;
        std::uint64_t inode;
    };

    // The file now at the path, opened (or the one opened before, when it is still there); nothing
    // when there is none that can be opened.
    const opened_file* file_at_path();
    // Lets go of the retired descriptors on which no lock is held. Requires: `opening_` is held.
    void let_go_of_retired();
    // let_go_of_retired(), at most once a second, and not while another thread opens a file
    void retry_retired();

    const std::string path_;  // empty: the data source has no version
    std::atomic<const opened_file*> current_{nullptr};
    std::atomic<bool> any_retired_{false};
    std::atomic<std::int64_t> next_retry_{0};  // steady clock ticks
    std::mutex opening_;  // guards what follows; one thread opens a file that appeared at the path
    // every file opened, kept (a thread may still read through one that was replaced)
    std::vector<std::unique_ptr<opened_file>> files_;
    std::vector<const opened_file*> retired_;  // no longer at the path, its descriptor still on it
};

}  // namespace tally::store
