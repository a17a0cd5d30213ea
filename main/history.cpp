#include "main/handlers.hpp"
#include "main/history_listing.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "main/session_handlers.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "accounts/session_store.hpp"
#include "accounts/session_token.hpp"
#include "shell/refusal.hpp"
#include "shell/session_cookie.hpp"
#include "shell/session_gate.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

namespace {

constexpr std::string_view insert_completion = "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)";

// The check of a completion against the session, run by the store's writer in the same savepoint as
// the insert after it, so that nothing comes between them (not another completion, not a logout):
// NULL lets it be stored, else the refusal's code. The session is found here too, not by a read before
// the write, which would contend with the writer's commits for the file's lock.
// ?1 the digest of the request's token, ?2 now in Unix seconds, ?3 the completion's uid, ?4 its tid,
// ?5 its points, ?6 the admins' role.
// Points of the task's own are a completion; other points take back what the uid gained on the task
// and has not taken back yet, which pairs them as the page's undo does: at most as many as there are
// more of -?5 than of ?5. A member's negative amount (a reward, or taking back points gained) must
// leave the total at zero or above. Tasks are found by their row id, which the tid is (tally-admin
// check says so when it is not).
constexpr std::string_view check_completion = R"sql(
WITH me AS (SELECT s.uid AS uid, u.role AS role FROM sessions AS s JOIN users AS u ON u.uid = s.uid
            WHERE s.id = ?1 AND s.expires > ?2 LIMIT 1)
SELECT CASE
  WHEN NOT EXISTS (SELECT 1 FROM me) THEN 'no-session'
  WHEN NOT EXISTS (SELECT 1 FROM activities WHERE rowid = ?4) THEN 'unknown-task'
  WHEN (SELECT role FROM me) = ?6 THEN CASE WHEN EXISTS (SELECT 1 FROM users WHERE uid = ?3) THEN NULL ELSE 'unknown-user' END
  WHEN ?3 IS NOT (SELECT uid FROM me) THEN 'not-yours'
  WHEN ?5 IS NOT (SELECT points FROM activities WHERE rowid = ?4)
       AND (SELECT count(*) FROM history WHERE uid = ?3 AND taskid = ?4 AND pointsGained = -?5)
        <= (SELECT count(*) FROM history WHERE uid = ?3 AND taskid = ?4 AND pointsGained = ?5)
    THEN CASE WHEN ?5 * (SELECT points FROM activities WHERE rowid = ?4) < 0 THEN 'nothing-to-take-back'
              ELSE 'wrong-points' END
  WHEN ?5 < 0 AND (SELECT total(pointsGained) FROM history WHERE uid = ?3) + ?5 < 0 THEN 'balance'
END
)sql";

std::string_view completion_refusal_message(std::string_view code) {
    if (code == "unknown-task") return "No task has this tid.";
    if (code == "unknown-user") return "No user has this uid.";
    if (code == "not-yours") return "A member records completions for their own uid only.";
    if (code == "nothing-to-take-back") return "This uid has gained no such points on this task to take back.";
    if (code == "wrong-points") return "The points are not the task's.";
    if (code == "balance") return "That would take the user's total below zero.";
    return "The completion was refused.";
}

}  // namespace

// The handler looks nothing up: the client names the user, the task and the points.
void completeTask(shell::context& c, store::db_handle& db) {
    historyData h;
    if (!shell::bind_body(c, h)) {
        shell::json_reply(c, 400, h);
        return;
    }
    insert_row(c, db, insert_completion, {h.UID, h.TID, h.Time, h.PointsGained}, h);
}

void completeTask_checked(shell::context& c, store::db_handle& db) {
    // a request without a token that could name a session is refused before its body is read
    const std::optional<std::string_view> token = shell::session_cookie(c.request());
    std::optional<std::string> digest = token ? accounts::session_token_digest(*token) : std::nullopt;
    if (!digest) {
        shell::refuse_without_session(c);
        return;
    }
    historyData h;
    if (!shell::bind_body(c, h)) {
        shell::json_reply(c, 400, h);
        return;
    }
    if (h.Time.size() > longest_time) {
        shell::refuse(c, 400, "time-too-long", "A completion's time may be at most 64 bytes long.");
        return;
    }
    auto done = db.write_steps({{std::string(check_completion),
                                 {std::move(*digest), accounts::unix_seconds_now(), h.UID, h.TID, h.PointsGained, std::string(admin_role)},
                                 true},
                                {std::string(insert_completion), {h.UID, h.TID, h.Time, h.PointsGained}}});
    if (done && done->refusal == "no-session") {
        shell::refuse_without_session(c);
        return;
    }
    c.writer().header().set("Cache-Control", "no-store");
    if (done && done->refusal) {
        shell::refuse(c, 403, *done->refusal, completion_refusal_message(*done->refusal));
        return;
    }
    shell::json_reply(c, done ? 200 : 304, h);
}

// the listing reads whole rows by position
static_assert(store::reads_whole_row<decltype(historyData::UID), decltype(historyData::TID), decltype(historyData::Time),
                                     decltype(historyData::PointsGained)>("history"));

// in pieces: a long history must not cost a slow client its whole text, nor hold a read of the file
void getHistory(shell::context& c, store::db_handle& db) { list_history_in_pieces(c, db); }

}  // namespace tally
