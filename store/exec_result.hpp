#pragma once
// What running a statement once tells: the rows it changed and the row it inserted. Its own header so
// that the pieces which step a statement (bind, the writer) need not know the statement's handle.

#include <cstdint>

namespace tally::store {

struct exec_result {
    std::int64_t changes = 0;         // rows changed by the statement
    std::int64_t last_insert_id = 0;  // the connection's last inserted row id
};

}  // namespace tally::store
