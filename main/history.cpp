#include "main/handlers.hpp"
#include "main/history_listing.hpp"
#include "main/listing.hpp"
#include "main/records.hpp"
#include "main/text_bounds.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/refusal.hpp"
#include "shell/session_gate.hpp"
#include "store/ledger_tables.hpp"

namespace tally {

namespace {

constexpr std::string_view insert_completion = "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)";

// What a completion may be with sessions: the rule of the check that the store's writer runs in the
// same savepoint as the insert after it, so that nothing comes between them (not another completion,
// not a logout): NULL lets it be stored, else the refusal's code. accounts/ puts the session's own
// check before it and gives its user as `me` (uid, admin), in the same statement: a read of the
// session before the write would contend with the writer's commits for the file's lock.
// ?3 the completion's uid, ?4 its tid, ?5 its points.
// Points of the task's own are a completion; other points take back what the uid gained on the task
// and has not taken back yet, which pairs them as the page's undo does: at most as many as there are
// more of -?5 than of ?5. A member's negative amount (a reward, or taking back points gained) must
// leave the total at zero or above. Tasks are found by their row id, which the tid is (tally-admin
// check says so when it is not).
constexpr std::string_view completion_rule = R"sql(
SELECT CASE
  WHEN NOT EXISTS (SELECT 1 FROM activities WHERE rowid = ?4) THEN 'unknown-task'
  WHEN (SELECT admin FROM me) THEN CASE WHEN EXISTS (SELECT 1 FROM users WHERE uid = ?3) THEN NULL ELSE 'unknown-user' END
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

// With sessions, behind the write gate: the completion stored only when the session is live and the
// rule lets it, the session renewed on the way when it is due.
void complete_as_session(shell::context& c, session_services& sessions, const historyData& h) {
    if (!within_bounds(c, h)) return;
    static const accounts::session_rule rule(completion_rule);
    auto done = sessions.sessions.write_as(*c.credential(), accounts::unix_seconds_now(), rule, {h.UID, h.TID, h.PointsGained},
                                           {{std::string(insert_completion), {h.UID, h.TID, h.Time, h.PointsGained}}});
    if (!shell::settle_session_write(c, done)) return;
    if (done && done->refusal) {
        shell::refuse(c, 403, *done->refusal, completion_refusal_message(*done->refusal));
        return;
    }
    shell::json_reply(c, done ? 200 : 304, h);
}

}  // namespace

// Without sessions the handler looks nothing up: the client names the user, the task and the points.
void completeTask(shell::context& c, const services& s) {
    historyData h;
    if (!shell::bind_body(c, h)) {
        shell::json_reply(c, 400, h);
        return;
    }
    if (s.sessions) {
        complete_as_session(c, *s.sessions, h);
        return;
    }
    insert_row(c, s.db, insert_completion, {h.UID, h.TID, h.Time, h.PointsGained}, h);
}

// the listing reads whole rows by position
static_assert(store::reads_whole_row<decltype(historyData::UID), decltype(historyData::TID), decltype(historyData::Time),
                                     decltype(historyData::PointsGained)>("history"));

// From the reply kept while the file is unchanged, else in pieces (a long history must not cost a slow
// client its whole text, nor hold a read of the file), copying the text to keep it. One request at a
// time copies: a burst of them after a change holds one copy, not one each.
void getHistory(shell::context& c, const services& s) {
    kept_reply& kept = s.kept.history;
    const std::optional<store::data_version> before = c.data_version(s.db);
    if (before) {
        if (std::shared_ptr<const kept_text> text = kept.at(*before)) {
            send_kept(c, *text);
            return;
        }
    }
    kept_reply::collecting turn(kept);
    sent_text copy;
    copy.bound = kept.bound();
    list_history_in_pieces(c, s.db, history_piece_bytes, before && turn ? &copy : nullptr);
    if (copy.whole && s.db.version() == before)
        kept.keep(*before, std::make_shared<const kept_text>(kept_text{std::move(copy.text), std::move(copy.pieces)}));
}

}  // namespace tally
