#include "store/sqlite_setup.hpp"

#include <sqlite3.h>

#include <mutex>

namespace tally::store::detail {

void set_up_sqlite_once() {
    static std::once_flag done;
    std::call_once(done, [] {
        // SQLITE_MISUSE when SQLite is initialised already: only a cost, not a fault
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)sqlite3_initialize();
    });
}

}  // namespace tally::store::detail
