#include "main/database.hpp"

namespace tally {

std::unique_ptr<store::db_handle> db;

}  // namespace tally
