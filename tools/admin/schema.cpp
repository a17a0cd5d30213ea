/*
 * Works out which version a database file is at and runs the steps that bring it to the latest,
 * which is the last entry of schema_steps().
 */
#include "tools/admin/schema.hpp"

#include <string>

namespace tally::admin {

int latest_version() { return schema_steps().back().version; }

base::expected<schema_form, admin_error> form_of(ledger& db) {
    auto recorded = db.integer("PRAGMA user_version");
    if (!recorded) return base::unexpected(recorded.error());
    schema_form form{static_cast<int>(*recorded), 0};
    // A recorded number outside this range and other than 0 matches neither branch, so version
    // keeps its 0.
    if (form.recorded > 0 && form.recorded <= latest_version()) {
        form.version = form.recorded;
    } else if (form.recorded == 0) {
        auto tables = db.integer(
            "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('users', 'activities', 'history')");
        if (!tables) return base::unexpected(tables.error());
        if (*tables == 3) form.version = 1;
    }
    return form;
}

done move_forward(ledger& db, int from) {
    for (const schema_step& step : schema_steps()) {
        // From version 1, step 1 is passed over and steps 2 and 3 run, in that order.
        if (step.version <= from) continue;
        if (auto made = db.exec(step.sql); !made)
            return failure(made.error().text + " (in the step to version " + std::to_string(step.version) + ")");
    }
    // the number is ours, never the caller's text
    return db.exec("PRAGMA user_version = " + std::to_string(latest_version()));
}

}  // namespace tally::admin
