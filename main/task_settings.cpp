// The tasks as the household sets them from the page: their listing with every setting (retired ones
// too, whose names the history still shows), saving one (new or edited, with its rhythm, whom it
// belongs to and whether it needs approval, in one write), and retiring one, which leaves its history.

#include <charconv>
#include <set>

#include "accounts/names.hpp"
#include "accounts/schedule.hpp"
#include "main/handlers.hpp"
#include "main/household_change.hpp"
#include "main/household_records.hpp"
#include "main/published_files.hpp"
#include "shell/binding.hpp"
#include "shell/json_reply.hpp"
#include "shell/raised.hpp"

namespace tally {
namespace {

// A rotation has at most this many people: more than any household has.
constexpr std::size_t most_people = 100;

// The people of a task, as the listing gives them: their uids in order, separated by commas.
std::optional<std::vector<personRef>> people_of(std::string_view uids) {
    if (uids.empty()) return std::nullopt;
    std::vector<personRef> people;
    for (std::size_t at = 0; at <= uids.size();) {
        const std::size_t comma = std::min(uids.find(',', at), uids.size());
        personRef p;
        std::from_chars(uids.data() + at, uids.data() + comma, p.UID);
        people.push_back(p);
        at = comma + 1;
    }
    return people;
}

accounts::schedule schedule_of(std::int64_t has_row, std::int64_t days, std::int64_t weekdays) {
    using kind = accounts::schedule::kind;
    if (has_row == 0) return {};
    if (days > 0) return {kind::every, static_cast<int>(days), 0};
    if (weekdays > 0) return {kind::weekdays, 0, static_cast<unsigned>(weekdays)};
    return {kind::never, 0, 0};
}

// Every task in tid order with its settings; what a task lacks a row for reads as the page's default.
constexpr std::string_view list_settings = R"sql(
SELECT a.rowid, a.name, a.points, coalesce(s.assign, 'anyone'), coalesce(s.approval, 0), s.retired IS NOT NULL,
       r.tid IS NOT NULL, coalesce(r.days, 0), coalesce(r.weekdays, 0),
       coalesce((SELECT group_concat(uid) FROM (SELECT uid FROM task_people WHERE tid = a.rowid ORDER BY place)), '')
FROM activities AS a LEFT JOIN task_settings AS s ON s.tid = a.rowid LEFT JOIN schedules AS r ON r.tid = a.rowid
ORDER BY a.rowid
)sql";

// ?3 the tid (0 for a new task), ?4 the people's uids as a JSON array, ?5 how many they are
const accounts::session_rule& save_rule() {
    static const accounts::session_rule rule(admin_rule(R"sql(
  WHEN ?3 <> 0 AND NOT EXISTS (SELECT 1 FROM activities WHERE rowid = ?3) THEN 'unknown-task'
  WHEN ?3 <> 0 AND EXISTS (SELECT 1 FROM task_settings WHERE tid = ?3 AND retired IS NOT NULL) THEN 'retired-task'
  WHEN (SELECT count(*) FROM users WHERE uid IN (SELECT value FROM json_each(?4))) <> ?5 THEN 'unknown-person'
)sql"));
    return rule;
}

// ?3 the tid
const accounts::session_rule& retire_rule() {
    static const accounts::session_rule rule(admin_rule(R"sql(
  WHEN NOT EXISTS (SELECT 1 FROM activities WHERE rowid = ?3) THEN 'unknown-task'
  WHEN EXISTS (SELECT 1 FROM task_settings WHERE tid = ?3 AND retired IS NOT NULL) THEN 'retired-task'
)sql"));
    return rule;
}

std::string uids_json(const std::optional<std::vector<personRef>>& people) {
    std::string out = "[";
    if (people)
        for (const personRef& p : *people) out += (out.size() > 1 ? "," : "") + std::to_string(p.UID);
    return out + "]";
}

// What the body asks for, checked and put in its stored form; a refusal is answered here.
struct saved_task {
    taskSetting record;
    accounts::schedule every;
};

bool checked(shell::context& c, taskSetting& t, accounts::schedule& every_out) {
    auto name = accounts::normalized_task_name(t.Name);
    if (!name) {
        answer_refusal(c, "bad-name", "A task's name " + name.error().why + ".");
        return false;
    }
    t.Name = std::move(*name);
    auto every = accounts::parse_rhythm(t.Every);
    if (!every) {
        answer_refusal(c, "bad-every", "The rhythm " + every.error().why + ".");
        return false;
    }
    t.Every = accounts::rhythm_text(*every);
    if (t.Assign != "anyone" && t.Assign != "person" && t.Assign != "rotation") {
        answer_refusal(c, "bad-assign");
        return false;
    }
    // anyone's task has no people; no people go out as null
    std::vector<personRef> people;
    if (t.People && t.Assign != "anyone") people = std::move(*t.People);
    t.People.reset();
    const std::size_t count = people.size();
    std::set<std::int64_t> distinct;
    for (const personRef& p : people) distinct.insert(p.UID);
    if (count > 0) t.People = std::move(people);
    const char* wrong = t.Approval != 0 && t.Approval != 1 ? "bad-approval"
                        : count > most_people             ? "too-many-people"
                        : distinct.size() != count        ? "twice"
                        : t.Assign != "anyone" && count == 0 ? "empty-rotation"
                        : t.Assign == "person" && count > 1  ? "one-person"
                                                             : nullptr;
    if (wrong) {
        answer_refusal(c, wrong);
        return false;
    }
    t.Retired = 0;
    every_out = *every;
    return true;
}

// The steps that store `t`'s settings after the step that adds or changes its row. A new task's tid
// is last_insert_rowid() in SQL: the inserts after the task's own go into tables keyed by the tid or
// WITHOUT ROWID, which leave it as it was.
void add_setting_steps(std::vector<store::write_step>& steps, const saved_task& t, bool adding) {
    using kind = accounts::schedule::kind;
    const std::string tid = adding ? "last_insert_rowid()" : "?";
    const auto with_tid = [&](std::vector<store::argument> args) {
        std::vector<store::argument> all;
        all.reserve(args.size() + 1);
        if (!adding) all.emplace_back(t.record.TID);
        for (store::argument& a : args) all.push_back(std::move(a));
        return all;
    };
    if (adding) {
        steps.push_back({"INSERT INTO task_settings (tid, assign, approval) VALUES (last_insert_rowid(), ?, ?)",
                         {t.record.Assign, t.record.Approval}});
    } else {
        steps.push_back({"INSERT INTO task_settings (tid, assign, approval) VALUES (?, ?, ?) ON CONFLICT (tid) DO UPDATE SET "
                         "assign = excluded.assign, approval = excluded.approval",
                         with_tid({t.record.Assign, t.record.Approval})});
        steps.push_back({"DELETE FROM task_people WHERE tid = ?", with_tid({})});
        steps.push_back({"DELETE FROM schedules WHERE tid = ?", with_tid({})});
    }
    steps.push_back({"INSERT INTO task_people (tid, place, uid) SELECT " + tid + ", key, value FROM json_each(?)",
                     with_tid({uids_json(t.record.People)})});
    // days 0 and weekdays 0 are NULL: never due; a learned rhythm has no row
    steps.push_back({"INSERT INTO schedules (tid, days, weekdays) SELECT " + tid + ", nullif(?, 0), nullif(?, 0) WHERE ?",
                     with_tid({std::int64_t{t.every.how == kind::every ? t.every.days : 0},
                               std::int64_t{t.every.how == kind::weekdays ? t.every.weekdays : 0},
                               std::int64_t{t.every.how != kind::learned}})});
}

}  // namespace

void getTaskSettings(shell::context& c, const services& s) {
    auto rows = s.db.query(list_settings);
    if (!rows) throw shell::raised(rows.error());
    taskSettingArray out;
    while (rows->next()) {
        taskSetting t;
        std::int64_t retired = 0, has_schedule = 0, days = 0, weekdays = 0;
        std::string people;
        if (auto read = rows->read_into(t.TID, t.Name, t.Points, t.Assign, t.Approval, retired, has_schedule, days, weekdays,
                                        people);
            !read)
            throw shell::raised(read.error());
        t.Retired = retired;
        t.Every = accounts::rhythm_text(schedule_of(has_schedule, days, weekdays));
        t.People = people_of(people);
        if (!out.Settings) out.Settings.emplace();
        out.Settings->push_back(std::move(t));
    }
    if (const auto& failure = rows->failure()) throw shell::raised(*failure);
    shell::json_reply(c, 200, out);
}

void saveTask(shell::context& c, const services& s) {
    saved_task checked_body;
    if (!shell::bind_body(c, checked_body.record)) return answer_refusal(c, "bad-body");
    if (!checked(c, checked_body.record, checked_body.every)) return;
    saved_task* t = &checked_body;
    const bool adding = t->record.TID == 0;
    std::vector<store::write_step> steps;
    if (adding) {
        steps.push_back({"INSERT INTO activities (name, points) VALUES (?, ?)", {t->record.Name, t->record.Points}});
        add_setting_steps(steps, *t, true);
    } else {
        steps.push_back({"UPDATE activities SET name = ?, points = ? WHERE rowid = ?", {t->record.Name, t->record.Points, t->record.TID}});
        add_setting_steps(steps, *t, false);
    }
    const std::int64_t count = t->record.People ? static_cast<std::int64_t>(t->record.People->size()) : 0;
    auto done = change_as_session(c, s, save_rule(), {t->record.TID, uids_json(t->record.People), count}, std::move(steps));
    if (!done) return;
    if (adding) t->record.TID = done->last_insert_id;
    publish_schedules(s.db);
    announce_change(s, {"tasks", "schedules"});
    shell::json_reply(c, 200, t->record);
}

void retireTask(shell::context& c, const services& s) {
    taskRef body;
    if (!shell::bind_body(c, body)) return answer_refusal(c, "bad-body");
    auto done = change_as_session(c, s, retire_rule(), {body.TID},
                                  {{"INSERT INTO task_settings (tid, retired) VALUES (?, ?) ON CONFLICT (tid) DO UPDATE SET "
                                    "retired = excluded.retired",
                                    {body.TID, accounts::unix_seconds_now()}}});
    if (!done) return;
    announce_change(s, {"tasks"});
    c.set_status(204);
}

}  // namespace tally
