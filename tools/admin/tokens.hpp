#pragma once
// API tokens as the other commands meet them: a new password or a removal ends the user's tokens with
// their sessions, and a restore keeps only the tokens that the database being replaced still has.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/admin/ledger.hpp"

namespace tally::admin {

// Ends the API tokens of `uid`; gives how many ended. A file without the tokens' table has none.
base::expected<std::int64_t, admin_error> end_api_tokens(ledger& db, std::int64_t uid);

// Revokes in `copy` (a backup being restored) every token that the database at `current` does not
// hold any more, so that a token revoked since the backup was made stays revoked; gives how many.
// A current file that cannot be read holds none.
base::expected<std::int64_t, admin_error> keep_tokens_still_held(ledger& copy, const std::filesystem::path& current);

// "1 token", "2 tokens"
std::string tokens_text(std::int64_t n);

}  // namespace tally::admin
