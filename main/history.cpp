#include "accounts/entry_authors.hpp"
#include "main/handlers.hpp"
#include "main/household_change.hpp"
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
// ?2 now (the session's), ?3 the completion's uid, ?4 its tid, ?5 its points, ?6 1 when it is to wait
// for approval.
// Points of the task's own are a completion; other points take back what the uid gained on the task
// and has not taken back yet, which pairs them as the page's undo does: at most as many as there are
// more of -?5 than of ?5, and the entry taken back is the one the page pairs, which a member may take
// back only as accounts/entry_authors says (recorded by themselves, within a day). A member's negative
// amount (a reward, or taking back points gained) must leave the total at zero or above. A retired
// task takes no completion, only take-backs. A member's completion of a task that needs approval is
// refused ('needs-approval') unless it is to wait, and one that is to wait is refused
// ('approval-changed') when the task needs none (any longer): the handler then writes it where it
// goes. Tasks are found by their row id, which the tid is (tally-admin check says so when it is not).
//
// The entry that ?5 takes back: walking the uid's entries of ?4 and of +-?5 in the listing's order,
// each -?5 opens one and each ?5 closes the latest open one (or opens one of its own when none is);
// so the open ones are all of one sign, their count at any row is the running sum, and the latest
// -?5 still open is the last -?5 at which the running sum reached its final value.
const std::string& completion_rule() {
    static const std::string entry_taken_back = R"sql(SELECT id FROM (
    SELECT rowid AS id, pointsGained AS points,
           sum(CASE WHEN pointsGained = ?5 THEN -1 ELSE 1 END) OVER (ORDER BY rowid) AS open_after,
           sum(CASE WHEN pointsGained = ?5 THEN -1 ELSE 1 END) OVER () AS open_at_end
    FROM history WHERE uid = ?3 AND taskid = ?4 AND pointsGained IN (?5, -?5))
  WHERE points = -?5 AND open_after = open_at_end ORDER BY id DESC LIMIT 1)sql";
    static const std::string taken_back_refusal = "(" + accounts::take_back_refusal(entry_taken_back) + ")";
    static const std::string rule = R"sql(
SELECT CASE
  WHEN NOT EXISTS (SELECT 1 FROM activities WHERE rowid = ?4) THEN 'unknown-task'
  WHEN ?5 IS (SELECT points FROM activities WHERE rowid = ?4)
       AND EXISTS (SELECT 1 FROM task_settings WHERE tid = ?4 AND retired IS NOT NULL) THEN 'retired-task'
  WHEN (SELECT admin FROM me) THEN CASE WHEN EXISTS (SELECT 1 FROM users WHERE uid = ?3) THEN NULL ELSE 'unknown-user' END
  WHEN ?3 IS NOT (SELECT uid FROM me) THEN 'not-yours'
  WHEN ?5 IS NOT (SELECT points FROM activities WHERE rowid = ?4)
       AND (SELECT count(*) FROM history WHERE uid = ?3 AND taskid = ?4 AND pointsGained = -?5)
        <= (SELECT count(*) FROM history WHERE uid = ?3 AND taskid = ?4 AND pointsGained = ?5)
    THEN CASE WHEN ?5 * (SELECT points FROM activities WHERE rowid = ?4) < 0 THEN 'nothing-to-take-back'
              ELSE 'wrong-points' END
  WHEN ?5 IS NOT (SELECT points FROM activities WHERE rowid = ?4) AND )sql" + taken_back_refusal + R"sql( IS NOT NULL
    THEN )sql" + taken_back_refusal + R"sql(
  WHEN ?5 < 0 AND (SELECT total(pointsGained) FROM history WHERE uid = ?3) + ?5 < 0 THEN 'balance'
  WHEN (?5 IS (SELECT points FROM activities WHERE rowid = ?4)
        AND EXISTS (SELECT 1 FROM task_settings WHERE tid = ?4 AND approval = 1)) IS NOT ?6
    THEN CASE WHEN ?6 THEN 'approval-changed' ELSE 'needs-approval' END
END
)sql";
    return rule;
}

constexpr std::string_view insert_waiting =
    "INSERT INTO approvals (uid, taskid, time, pointsGained, asked) VALUES (?, ?, ?, ?, ?)";

std::string_view completion_refusal_message(std::string_view code) {
    if (code == "unknown-task") return "No task has this tid.";
    if (code == "unknown-user") return "No user has this uid.";
    if (code == "not-yours") return "A member records completions for their own uid only.";
    if (code == "nothing-to-take-back") return "This uid has gained no such points on this task to take back.";
    if (code == "wrong-points") return "The points are not the task's.";
    if (code == "balance") return "That would take the user's total below zero.";
    if (code == "retired-task") return "This task is retired: it takes no more completions.";
    if (code == "author-unknown") return "This entry was recorded before the service kept who recorded each: only an admin may take it back.";
    if (code == "recorded-by-another") return "A member takes back only what they recorded themselves.";
    if (code == "too-late") return "An entry may be taken back within 24 hours of its recording.";
    return "The completion was refused.";
}

constexpr std::string_view idempotency_key_header = "Idempotency-Key";

// The key that the request carries: nothing when it carries none; a refusal (and false) when it
// carries one that is no UUID, or more than one.
bool read_idempotency_key(shell::context& c, std::optional<std::string>& key) {
    const http::header_map::values* sent = c.request().headers.all(idempotency_key_header);
    if (!sent) return true;
    if (sent->size() == 1) key = accounts::idempotency_key_of(sent->front());
    if (key) return true;
    shell::refuse(c, 400, "bad-idempotency-key", "An Idempotency-Key is a UUID: 8-4-4-4-12 hex digits.");
    return false;
}

// With sessions, behind the write gate: the completion stored only when the session is live and the
// rule lets it, the session renewed on the way when it is due. One that needs approval is kept apart
// to wait for an admin, answered 202 with the same echo. Whether it needs approval is the rule's to
// say in the write itself; when the task's setting changes between the two tries, a third one goes
// where the setting says then. With a key, once: the reply made the first time (200, 202 or a 403)
// is kept with the key in the same write and given again; the refusals that say where to write it
// are not kept, and the next try finds the key's reply, if any.
void complete_as_session(shell::context& c, const services& s, const historyData& h, const std::optional<std::string>& key) {
    if (!within_bounds(c, h)) return;
    // an entry of the history has its author recorded; one that waits for approval has none yet
    static const accounts::session_rule into_history(completion_rule(), accounts::session_rule::authored::first_step);
    static const accounts::session_rule waiting(completion_rule());
    std::int64_t waits = 0;
    for (int attempt = 1;; ++attempt) {
        const bool may_try_again = attempt < 3;
        const auto tries_again = [may_try_again](const std::optional<std::string>& refusal) {
            return may_try_again && (refusal == "needs-approval" || refusal == "approval-changed");
        };
        std::vector<store::write_step> steps;
        if (waits == 1)
            steps.push_back({std::string(insert_waiting), {h.UID, h.TID, h.Time, h.PointsGained, accounts::unix_seconds_now()}});
        else steps.push_back({std::string(insert_completion), {h.UID, h.TID, h.Time, h.PointsGained}});
        if (key) {
            auto done = s.sessions->keys.write_once_as(
                *c.credential(), accounts::unix_seconds_now(), *key, waits == 1 ? waiting : into_history, {h.UID, h.TID, h.PointsGained, waits},
                std::move(steps), {waits == 1 ? 202 : 200, json::to_indented(h)},
                [&](std::string_view code) -> std::optional<accounts::kept_reply> {
                    if (tries_again(std::string(code))) return std::nullopt;
                    return accounts::kept_reply{403, json::to_indented(shell::refusal{std::string(code),
                                                                                      std::string(completion_refusal_message(code))})};
                });
            if (done && tries_again(done->write.refusal)) {
                waits = done->write.refusal == "needs-approval" ? 1 : 0;
                continue;
            }
            if (!shell::settle_session_write(c, done ? store::result<accounts::session_write>(done->write)
                                                     : base::unexpected(done.error())))
                return;
            if (!done) {
                shell::json_reply(c, 304, h);
                return;
            }
            if (!done->replayed && done->reply.status != 403) announce_change(s, {waits == 1 ? "approvals" : "history"});
            shell::write_json_text(c, done->reply.status, done->reply.body);
            return;
        }
        auto done = s.sessions->sessions.write_as(*c.credential(), accounts::unix_seconds_now(), waits == 1 ? waiting : into_history,
                                                  {h.UID, h.TID, h.PointsGained, waits}, std::move(steps));
        if (done && tries_again(done->refusal)) {
            waits = done->refusal == "needs-approval" ? 1 : 0;
            continue;
        }
        if (!shell::settle_session_write(c, done)) return;
        if (done && done->refusal) {
            shell::refuse(c, 403, *done->refusal, completion_refusal_message(*done->refusal));
            return;
        }
        if (done) announce_change(s, {waits == 1 ? "approvals" : "history"});
        shell::json_reply(c, !done ? 304 : waits == 1 ? 202 : 200, h);
        return;
    }
}

}  // namespace

// Without sessions the handler looks nothing up: the client names the user, the task and the points.
// With sessions, a key that is no UUID is refused before the body is read.
void completeTask(shell::context& c, const services& s) {
    std::optional<std::string> key;
    if (s.sessions && !read_idempotency_key(c, key)) return;
    historyData h;
    if (!shell::bind_body(c, h)) {
        shell::json_reply(c, 400, h);
        return;
    }
    if (s.sessions) {
        complete_as_session(c, s, h, key);
        return;
    }
    insert_row(c, s.db, insert_completion, {h.UID, h.TID, h.Time, h.PointsGained}, h, store::data_changes::history);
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
