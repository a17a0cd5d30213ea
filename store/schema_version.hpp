#pragma once
// The version of the schema (SQLite's user_version) that this build's tally-admin makes and that the
// service's readiness check expects: one number for both, so that they cannot disagree. tally-admin's
// list of steps (tools/admin/schema_steps.cpp) ends at it, which its build checks.

namespace tally::store {

inline constexpr int schema_version = 4;

}  // namespace tally::store
