// The completions that wait for an admin's approval: a member's completion of a task that needs one
// is kept apart (history.cpp), with the time of the click, and counts for nothing until an admin
// approves it, which puts it into the history with that time and its points, checked as a
// completion is; or rejects it, with an optional word to its person, who sees it for a week.

#include "base/utf8.hpp"
#include "main/handlers.hpp"
#include "main/household_change.hpp"
#include "main/household_records.hpp"
#include "main/records.hpp"
#include "main/text_bounds.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"

namespace tally {
namespace {

// how long a rejected completion is shown to its person
constexpr std::int64_t rejection_shown = 7 * 24 * 60 * 60;  // seconds

// ?1 1 for an admin, who sees everyone's, ?2 the user's uid, ?3 the oldest rejection still shown
constexpr std::string_view list_approvals =
    "SELECT id, uid, taskid, time, pointsGained, CASE WHEN rejected IS NULL THEN 'waiting' ELSE 'rejected' END, note "
    "FROM approvals WHERE (?1 OR uid = ?2) AND (rejected IS NULL OR rejected > ?3) ORDER BY id";

// ?3 the approval's id. What the completion check asks of a completion that is stored: its user and
// task still there, and a negative amount (a reward) within the user's total now. The admin who
// approves it puts it into the history, and is recorded as its author: its member does not take it
// back alone.
const accounts::session_rule& approve_rule() {
    static const accounts::session_rule rule(admin_rule(R"sql(
  WHEN NOT EXISTS (SELECT 1 FROM approvals WHERE id = ?3 AND rejected IS NULL) THEN 'not-waiting'
  WHEN NOT EXISTS (SELECT 1 FROM users WHERE uid = (SELECT uid FROM approvals WHERE id = ?3)) THEN 'unknown-user'
  WHEN NOT EXISTS (SELECT 1 FROM activities WHERE rowid = (SELECT taskid FROM approvals WHERE id = ?3)) THEN 'unknown-task'
  WHEN (SELECT pointsGained FROM approvals WHERE id = ?3) < 0
       AND (SELECT total(pointsGained) FROM history WHERE uid = (SELECT uid FROM approvals WHERE id = ?3))
           + (SELECT pointsGained FROM approvals WHERE id = ?3) < 0 THEN 'balance'
)sql"), accounts::session_rule::authored::first_step);
    return rule;
}

// ?3 the approval's id
const accounts::session_rule& reject_rule() {
    static const accounts::session_rule rule(
        admin_rule("WHEN NOT EXISTS (SELECT 1 FROM approvals WHERE id = ?3 AND rejected IS NULL) THEN 'not-waiting'"));
    return rule;
}

std::optional<approval> approval_of(store::db_handle& db, std::int64_t id) {
    auto rows = db.query("SELECT id, uid, taskid, time, pointsGained, note FROM approvals WHERE id = ? AND rejected IS NULL", {id});
    if (!rows) throw shell::raised(rows.error());
    if (!rows->next()) {
        if (const auto& failure = rows->failure()) throw shell::raised(*failure);
        return std::nullopt;
    }
    approval a;
    if (auto read = rows->read_into(a.ID, a.UID, a.TID, a.Time, a.PointsGained, a.Note); !read) throw shell::raised(read.error());
    a.State = "waiting";
    return a;
}

}  // namespace

void getApprovals(shell::context& c, const services& s) {
    const accounts::session_user& me = *c.user();
    auto rows = s.db.query(list_approvals, {std::int64_t{me.is_admin()}, me.uid, accounts::unix_seconds_now() - rejection_shown});
    if (!rows) throw shell::raised(rows.error());
    approvalArray out;
    while (rows->next()) {
        approval a;
        if (auto read = rows->read_into(a.ID, a.UID, a.TID, a.Time, a.PointsGained, a.State, a.Note); !read)
            throw shell::raised(read.error());
        if (!out.Approvals) out.Approvals.emplace();
        out.Approvals->push_back(std::move(a));
    }
    if (const auto& failure = rows->failure()) throw shell::raised(*failure);
    shell::json_reply(c, 200, out);
}

void approve(shell::context& c, const services& s) {
    approvalDecision body;
    if (!shell::bind_body(c, body)) return answer_refusal(c, "bad-body");
    // rows of approvals are never changed while they wait: what is read here is what the write moves
    const std::optional<approval> waiting = approval_of(s.db, body.ID);
    if (!waiting) return answer_refusal(c, "not-waiting");
    if (!change_as_session(c, s, approve_rule(), {body.ID},
                           {{"INSERT INTO history (uid, taskid, time, pointsGained) SELECT uid, taskid, time, pointsGained "
                             "FROM approvals WHERE id = ?",
                             {body.ID}},
                            {"DELETE FROM approvals WHERE id = ?", {body.ID}}}))
        return;
    announce_change(s, {"history", "approvals"});
    shell::json_reply(c, 200, historyData{waiting->UID, waiting->TID, waiting->Time, waiting->PointsGained});
}

// The rejections shown long enough go with the next rejection.
void reject(shell::context& c, const services& s) {
    approvalDecision body;
    if (!shell::bind_body(c, body)) return answer_refusal(c, "bad-body");
    if (base::utf8_length(body.Note) > longest_note) return answer_refusal(c, "note-too-long");
    std::optional<approval> waiting = approval_of(s.db, body.ID);
    if (!waiting) return answer_refusal(c, "not-waiting");
    const std::int64_t now = accounts::unix_seconds_now();
    if (!change_as_session(c, s, reject_rule(), {body.ID},
                           {{"UPDATE approvals SET rejected = ?, note = ? WHERE id = ?", {now, body.Note, body.ID}},
                            {"DELETE FROM approvals WHERE rejected <= ?", {now - rejection_shown}}}))
        return;
    announce_change(s, {"approvals"});
    waiting->State = "rejected";
    waiting->Note = body.Note;
    shell::json_reply(c, 200, *waiting);
}

}  // namespace tally
