/*
 * Works out which tasks are due today, groups them by user and sends each user's list to the
 * places that the reminders file names. remind_command drives it: it reads the settings, lets
 * reminders_today build the lists from the database, then calls deliver for each target whose name
 * equals the user's. Sending starts only once settings and database have been read without
 * failure. The text builders share one title and one body, so webhook, push and mail say the same.
 * Nothing records what was sent, so a second run on the same day sends again.
 */
#include "tools/admin/remind.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "json/write.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/due.hpp"
#include "tools/admin/ledger.hpp"
#include "tools/admin/reversals.hpp"
#include "tools/admin/schedule.hpp"

namespace tally::admin {
namespace fs = std::filesystem;
namespace {

// a server that does not answer in this time is taken for down; the second try comes after the pause
constexpr std::chrono::milliseconds answer_limit{10000};
constexpr std::chrono::milliseconds retry_pause{1000};

// Only the first line counts, without trailing blanks or carriage returns. The failures name the
// file and never show what it holds.
base::expected<std::string, admin_error> read_token(const fs::path& file) {
    std::ifstream in(file);
    std::string token;
    if (!in || !std::getline(in, token)) return failure("cannot read the token file " + file.string());
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.empty()) return failure("the token file " + file.string() + " is empty");
    return token;
}

// The result includes the quotes, so callers put it straight into their JSON.
std::string json_string(const std::string& text) {
    std::string out;
    json::write_string(text, out);
    return out;
}

struct task_row {
    std::string name;
    std::int64_t points = 0;
};

// `time` stays as the stored text here; time_value reads it later, and only for entries that
// stand.
struct history_row {
    std::int64_t uid = 0, tid = 0, points = 0;
    std::string time;
};

// Everyone's reminder for today, from the database.
base::expected<std::vector<reminder>, admin_error> reminders_today(ledger& db, const std::vector<std::string>& named) {
    auto schedules = read_schedules(db);
    if (!schedules) return base::unexpected(schedules.error());
    std::map<std::int64_t, std::string> users;
    std::map<std::int64_t, task_row> tasks;
    std::vector<history_row> history;
    // one read transaction, so that the three tables are of one moment
    if (auto begun = db.exec("BEGIN"); !begun) return base::unexpected(begun.error());
    // Each query runs only if the one before succeeded, and `read` keeps the first failure.
    done read = db.each_row("SELECT uid, name FROM users ORDER BY uid", {}, [&](const row_view& row) {
        users.try_emplace(row.integer(0), row.text(1));
    });
    if (read) read = db.each_row("SELECT tid, name, points FROM activities ORDER BY tid", {}, [&](const row_view& row) {
        tasks[row.integer(0)] = {row.text(1), row.integer(2)};
    });
    if (read) read = db.each_row("SELECT uid, taskid, time, pointsGained FROM history ORDER BY rowid", {}, [&](const row_view& row) {
        history.push_back({row.integer(0), row.integer(1), row.integer(3), row.text(2)});
    });
    (void)db.exec("COMMIT");
    // Looked at only after the COMMIT, so that a failed query ends the read transaction too.
    if (!read) return base::unexpected(read.error());

    // `keys`, `roles` and `history` share one index: roles[i] tells what history[i] is. Only
    // standing entries go on, so a completion that was taken back moves neither the due day nor
    // the turn.
    std::vector<completion_key> keys;
    for (const history_row& h : history) keys.push_back({h.uid, h.tid, h.points});
    const std::vector<entry_role> roles = pair_reversals(keys);
    // From here on `done` means this map, hiding the result type of the same name.
    std::map<std::int64_t, std::vector<done_by>> done;
    for (std::size_t i = 0; i < history.size(); ++i)
        if (roles[i] == entry_role::standing) done[history[i].tid].push_back({history[i].uid, time_value(history[i].time)});

    // Taken once, so that all tasks are judged at the same moment even if midnight passes during
    // the loop.
    const instant now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::map<std::int64_t, reminder> by_user;
    for (const auto& [tid, task] : tasks) {
        // A task that nobody has done gets an empty list here and is still judged; history of a
        // task missing from activities is never looked at.
        const auto& entries = done[tid];
        std::vector<std::optional<instant>> instants;
        for (const done_by& d : entries) instants.push_back(d.at);
        const auto set = schedules->find(tid);
        // A task without a stored schedule gets the default one, whose rhythm is learned.
        const due_state state = task_due(task.points, set == schedules->end() ? schedule{} : set->second, instants, now);
        if (state.state != "overdue" && state.state != "due") continue;
        const due_line line{tid, task.name, state.state, state.late};
        std::vector<std::int64_t> whom;
        // A task goes to the one user whose turn it is. When it is nobody's turn, it goes to every
        // user whose name appears in the reminders file.
        if (auto turn = whose_turn(entries, now)) whom.push_back(*turn);
        else
            for (const auto& [uid, name] : users)
                if (std::find(named.begin(), named.end(), name) != named.end()) whom.push_back(uid);
        for (std::int64_t uid : whom) {
            reminder& r = by_user[uid];
            r.uid = uid;
            // A turn can fall to a uid without a row in users: 7 then becomes "User 7".
            r.name = users.count(uid) ? users[uid] : "User " + std::to_string(uid);
            r.due.push_back(line);
        }
    }
    // An entry of by_user is made only together with a line, so no reminder in the result is
    // empty.
    std::vector<reminder> out;
    for (auto& [uid, r] : by_user) {
        // Longest overdue first; equal ones keep the order of their tid, as the sort is stable.
        // Tasks 1, 2 and 3 that are 0, 3 and 0 days late come out as 2, 1, 3.
        std::stable_sort(r.due.begin(), r.due.end(), [](const due_line& a, const due_line& b) { return a.late > b.late; });
        out.push_back(std::move(r));
    }
    return out;
}

// What is neither mail nor push is a webhook: read_reminder_settings lets only these three kinds
// through.
done deliver(const reminder_target& target, const reminder& r, const reminder_settings& settings) {
    if (target.kind == "mail") return send_mail(settings.sendmail, target.address, mail_text(r, target.address, settings.page));
    if (target.kind == "push")
        return http_post(target.address, push_headers(r, settings.page, settings.push_token), reminder_body(r, settings.page), answer_limit);
    header_list headers = {{"Content-Type", "application/json"}};
    if (!settings.webhook_token.empty()) headers.push_back({"Authorization", "Bearer " + settings.webhook_token});
    return http_post(target.address, headers, webhook_json(r, settings.page), answer_limit);
}

}  // namespace

// Each line is a key, a value and, for the three target kinds, a user's name. The first bad line
// refuses the whole file, so a typing error is told before anything is sent. When page, sendmail
// or a token file is set twice, the last one holds.
base::expected<reminder_settings, admin_error> read_reminder_settings(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return failure("cannot read the reminders file " + file.string() + " (tally-admin --help says what it holds)");
    reminder_settings settings;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Gives texts such as "FILE:3: page needs a value"; blank lines and comments count towards
        // the number.
        const auto bad = [&](const std::string& why) { return failure(file.string() + ":" + std::to_string(number) + ": " + why); };
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        // A # opens a comment only as the first character after the blanks; further on it belongs
        // to the value or the name.
        if (start == std::string::npos || line[start] == '#') continue;
        std::vector<std::string> words;
        std::size_t at = start;
        // Splits off two words and leaves `at` on the third, or at npos when the line ends. "push
        // ADDRESS Front Desk" gives the words push and ADDRESS and the rest "Front Desk", so a
        // name may hold blanks.
        while (at != std::string::npos && words.size() < 2) {
            const auto end = line.find_first_of(" \t", at);
            words.push_back(line.substr(at, end - at));
            at = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
        }
        const std::string rest = at == std::string::npos ? "" : line.substr(at);
        // There is at least one word, since `start` was found on a character that is not blank.
        const std::string& key = words[0];
        const std::string value = words.size() > 1 ? words[1] : "";
        if (value.empty()) return bad(key + " needs a value");
        if (key == "webhook" || key == "push" || key == "mail") {
            if (rest.empty()) return bad(key + " " + value + " names nobody: the user's name follows the address");
            // A leading dash is refused because a command that gets the address as an argument
            // could take it for an option.
            if (key == "mail" && (value.front() == '-' || value.find('@') == std::string::npos))
                return bad("not a mail address: " + value);
            // The parsed address is dropped and the text stored; parsing here only makes a
            // malformed one fail with its line number.
            if (key != "mail")
                if (auto address = parse_http_address(value); !address) return bad(address.error().text);
            settings.targets.push_back({key, value, rest});
        } else if (!rest.empty()) {
            return bad(key + " takes one value");
        } else if (key == "page") {
            settings.page = value;
        } else if (key == "sendmail") {
            settings.sendmail = value;
        } else if (key == "webhook-token-file" || key == "push-token-file") {
            // A relative token path starts from the working directory, not from the directory of
            // the reminders file.
            auto token = read_token(value);
            if (!token) return bad(token.error().text);
            (key == "webhook-token-file" ? settings.webhook_token : settings.push_token) = *token;
        } else {
            return bad("unknown setting " + key);
        }
    }
    return settings;
}

// Holds only fixed words and a number, "Tally: 1 task due" or "Tally: 3 tasks due", so it fits a
// header line as it is; names of users and tasks stay out of it.
std::string reminder_title(const reminder& r) {
    return "Tally: " + std::to_string(r.due.size()) + (r.due.size() == 1 ? " task due" : " tasks due");
}

// One line a task in the order of r.due, such as "Dishes: 2 days overdue", then the page's address
// if one is set. Any state but "due" is worded as overdue, which holds because reminders_today
// keeps just these two.
std::string reminder_body(const reminder& r, const std::string& page) {
    std::string body;
    for (const due_line& line : r.due) {
        body += line.task + ": ";
        if (line.state == "due") body += "due today";
        else body += std::to_string(line.late) + (line.late == 1 ? " day overdue" : " days overdue");
        body += "\n";
    }
    if (!page.empty()) body += page + "\n";
    return body;
}

// All texts pass through json_string, so quotes or line breaks in a name cannot break the JSON;
// the body's own line ends are escaped the same way. Without a page, "url" is an empty string
// rather than left out.
std::string webhook_json(const reminder& r, const std::string& page) {
    std::string out = "{\"user\": " + json_string(r.name) + ", \"uid\": " + std::to_string(r.uid) +
                      ", \"title\": " + json_string(reminder_title(r)) + ", \"message\": " + json_string(reminder_body(r, page)) +
                      ", \"url\": " + json_string(page) + ", \"due\": [";
    for (std::size_t i = 0; i < r.due.size(); ++i) {
        const due_line& line = r.due[i];
        if (i > 0) out += ", ";
        out += "{\"tid\": " + std::to_string(line.tid) + ", \"task\": " + json_string(line.task) + ", \"state\": " +
               json_string(line.state) + ", \"late\": " + std::to_string(line.late) + "}";
    }
    return out + "]}";
}

// The optional headers are left out when their setting is empty, rather than sent without a value.
header_list push_headers(const reminder& r, const std::string& page, const std::string& token) {
    header_list headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Title", reminder_title(r)}};
    if (!page.empty()) headers.push_back({"Click", page});
    if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
    return headers;
}

// The empty line ends the headers. The body is declared as 8-bit UTF-8 because task names need not
// be ASCII.
std::string mail_text(const reminder& r, const std::string& address, const std::string& page) {
    return "To: " + address + "\nSubject: " + reminder_title(r) +
           "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
           reminder_body(r, page);
}

done remind_command(const invocation& call) {
    if (call.argument_count() > 1) return usage_error("remind takes at most the reminders FILE");
    // Without an argument the file lies beside the database: for X/database/data.db it is
    // X/database/reminders.conf.
    const fs::path file = call.argument_count() == 1 ? fs::path(call.argument(0)) : call.db.parent_path() / "reminders.conf";
    auto settings = read_reminder_settings(file);
    if (!settings) return base::unexpected(settings.error());
    auto db = ledger::open(call.db, ledger::access::read_only);
    if (!db) return base::unexpected(db.error());
    // Holds a name once for each of its targets; the repeats do no harm, as reminders_today only
    // searches the list.
    std::vector<std::string> named;
    for (const reminder_target& t : settings->targets) named.push_back(t.name);
    auto reminders = reminders_today(*db, named);
    if (!reminders) return base::unexpected(reminders.error());
    if (reminders->empty()) {
        std::cout << "nothing is due today\n";
        return {};
    }
    int sent = 0, failed = 0;
    for (const reminder& r : *reminders) {
        const std::string what = r.name + "'s reminder (" + std::to_string(r.due.size()) + (r.due.size() == 1 ? " task)" : " tasks)");
        bool anywhere = false;
        // A user with two targets is reminded at both, and each counts by itself. A failure at one
        // does not keep the others from being tried.
        for (const reminder_target& target : settings->targets) {
            if (target.name != r.name) continue;
            anywhere = true;
            const std::string where = target.kind + " to " + (target.kind == "mail" ? target.address : shown_address(target.address));
            done delivered = deliver(target, r, *settings);
            // Any failure earns one more try after the pause; the message then tells the second
            // try's error.
            if (!delivered) {
                std::this_thread::sleep_for(retry_pause);
                delivered = deliver(target, r, *settings);
            }
            if (delivered) {
                ++sent;
                std::cout << "sent " << what << " by " << where << "\n";
            } else {
                ++failed;
                std::cerr << "tally-admin: could not send " << what << " by " << where << " (tried twice): "
                          << delivered.error().text << "\n";
            }
        }
        // A user without a target is reported but is no failure, so the command can still succeed.
        if (!anywhere) std::cout << r.name << " has " << r.due.size() << (r.due.size() == 1 ? " task" : " tasks")
                                 << " due and no place to be reminded in " << file.string() << "\n";
    }
    // Counts deliveries, not users: with 3 sent and 1 failed the text says "1 of 4 reminders could
    // not be sent".
    if (failed > 0)
        return failure(std::to_string(failed) + " of " + std::to_string(sent + failed) + " reminders could not be sent");
    return {};
}

}  // namespace tally::admin
