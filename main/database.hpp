#pragma once
// The process-wide store handle. Created at start, before the engine, and never closed; every
// request shares it.

#include <memory>

#include "store/db_handle.hpp"

namespace tally {

extern std::unique_ptr<store::db_handle> db;

inline constexpr const char* db_driver = "sqlite3";
inline constexpr const char* db_data_source = "./database/data.db";

}  // namespace tally
