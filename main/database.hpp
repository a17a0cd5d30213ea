#pragma once
// Where the service's store is. The start-up opens the handle on it once, before the engine, and the
// route table's set-up hands it to every handler (add_json_routes); it is never closed while serving.

namespace tally {

inline constexpr const char* db_driver = "sqlite3";
inline constexpr const char* db_data_source = "./database/data.db";

}  // namespace tally
