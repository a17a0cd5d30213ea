#include "tests/admin/admin_fixture.hpp"

#include <sodium.h>

#include <fstream>

namespace tally::testing {

bool verifies(const std::string& hash, const std::string& password) {
    if (sodium_init() < 0) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

int damage_a_page(const std::filesystem::path& db) {
    run_sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO history SELECT i, i, 'time ' || i, i FROM n;");
    // one of history's leaves, which holds rows only: the schema itself may span pages past the roots
    const int page = std::stoi(column_texts(db, "SELECT min(pageno) FROM dbstat WHERE name = 'history' AND pagetype = 'leaf'").at(0));
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * (page - 1) + 200);
    file.write(std::string(64, '\xff').data(), 64);
    return page;
}

}  // namespace tally::testing
