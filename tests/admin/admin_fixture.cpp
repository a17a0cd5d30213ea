#include "tests/admin/admin_fixture.hpp"

#include <sodium.h>

#include <fstream>

namespace tally::testing {

bool verifies(const std::string& hash, const std::string& password) {
    if (sodium_init() < 0) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

int damage_a_page(const std::filesystem::path& db) {
    // the root pages come first in a new file, then history's pages as its rows fill them
    const int page = std::stoi(column_texts(db, "SELECT max(rootpage) FROM sqlite_schema").at(0)) + 1;
    run_sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO history SELECT i, i, 'time ' || i, i FROM n;");
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * (page - 1) + 200);
    file.write(std::string(64, '\xff').data(), 64);
    return page;
}

}  // namespace tally::testing
