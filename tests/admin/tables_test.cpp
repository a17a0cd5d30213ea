// The tables that the service reads, as the store lists them, beside the schema that tally-admin makes
// databases with: database/schema.sql and the steps of its versions, compiled into tally-admin.

#include <string>
#include <utility>
#include <vector>

#include "store/ledger_tables.hpp"
#include "tests/admin/admin_fixture.hpp"
#include "tools/admin/schema.hpp"

namespace tally::testing {
namespace {

std::string steps_text() {
    std::string sql;
    for (const admin::schema_step& step : admin::schema_steps()) sql += std::string(step.sql);
    return sql;
}

TEST(LedgerTables, TheSchemaMakesEachTableWithTheColumnsTheServiceReads) {
    const std::pair<std::string, std::string> schemas[] = {
        {"database/schema.sql", shipped_schema()},
        {"the steps of every version", steps_text()},
    };
    for (const auto& [source, text] : schemas) {
        SCOPED_TRACE(source);
        temp_dir dir;
        const std::filesystem::path db = dir.path() / "made.db";
        store::testing::exec_sql(db, text);
        for (const store::ledger_table& table : store::ledger_tables) {
            std::vector<std::string> want;
            for (const store::ledger_column& c : table.columns)
                want.push_back(std::string(c.name) + " " + std::string(c.declared_type) + (c.primary_key ? " key" : ""));
            const std::vector<std::string> made = column_texts(
                db, "SELECT name || ' ' || type || iif(pk > 0, ' key', '') FROM pragma_table_info('" +
                        std::string(table.name) + "') ORDER BY cid");
            EXPECT_EQ(made, want) << "table " << table.name;
        }
    }
}

}  // namespace
}  // namespace tally::testing
