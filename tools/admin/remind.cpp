/*
 * Tells users which tasks are due or overdue today, through the webhook, push, chat and mail
 * targets of a reminders file. remind_command reads the settings, checks the targets' names
 * against the users table, loads the day's record of what was sent, and has reminders_today work
 * out one reminder a user. Each reminder goes to the targets that bear the user's name, less the
 * tasks already sent there, through deliver, which hands mail to sendmail and posts the rest over
 * HTTP. A delivery is recorded only after it succeeds, so a run that stops half-way can be
 * repeated the same day.
 */
#include "tools/admin/remind.hpp"

#include <sodium.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "base/utf8.hpp"
#include "json/write.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/due.hpp"
#include "tools/admin/ledger.hpp"
#include "tools/admin/reversals.hpp"
#include "tools/admin/schedule.hpp"
#include "tools/admin/text_rules.hpp"

namespace tally::admin {
namespace fs = std::filesystem;
namespace {

// An address that goes into a mail's header and onto sendmail's command line: no control character
// (a line break would start a header of its own), no leading '-' (an option), and an '@'.
bool is_mail_address(std::string_view value) {
    if (value.empty() || value.front() == '-' || value.find('@') == std::string_view::npos) return false;
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there
    // and count as below 0x20.
    return std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}


// the second try comes after this pause
constexpr std::chrono::milliseconds retry_pause{1000};
// days of the record that are kept: a run looks at its own day only
constexpr int record_days = 31;

// Takes the first line only, without trailing spaces and carriage returns, so a file with Windows
// line ends gives the same token. A line that is empty after that is a failure, so that a target
// with a token file is not posted to without its token.
base::expected<std::string, admin_error> read_token(const fs::path& file) {
    std::ifstream in(file);
    std::string token;
    if (!in || !std::getline(in, token)) return failure("cannot read the token file " + file.string());
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.empty()) return failure("the token file " + file.string() + " is empty");
    return token;
}

std::string json_string(const std::string& text) {
    std::string out;
    json::write_string(text, out);
    return out;
}

// The formats each kind of target takes, the first its default.
const std::map<std::string, std::vector<std::string>, std::less<>> formats_of = {
    {"webhook", {"tally"}},
    {"push", {"ntfy", "gotify"}},
    {"chat", {"slack", "discord", "telegram"}},
    {"mail", {}},
};

// With "or" as the last joiner, slack, discord and telegram give "slack, discord or telegram", and
// a single word stands alone.
std::string joined(const std::vector<std::string>& words, const std::string& last) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " " + last + " " : ", ") + words[i];
    return out;
}

// The title and the body as one text, for the chat services, which take one.
std::string chat_text(const reminder& r, const std::string& page, std::size_t most_characters) {
    std::string text = reminder_title(r) + "\n" + reminder_body(r, page);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The limit counts characters, not bytes, and the ellipsis takes one of them: at a limit of
    // 2000, a text of 2001 characters keeps 1999 and gets the ellipsis as its last.
    if (base::utf8_length(text) > most_characters) text = std::string(base::utf8_prefix(text, most_characters - 1)) + "\u2026";
    return text;
}

// Slack's text marks links and mentions with <...>: the three characters it names go escaped.
std::string slack_escaped(const std::string& text) {
    std::string out;
    // Going byte by byte is enough, as no byte of a multi-byte UTF-8 character equals one of these
    // three. A single pass also keeps the '&' of an entity just written from being escaped again.
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

struct task_row {
    std::string name;
    std::int64_t points = 0;
};

// The time stays the stored text here; time_value reads it once the reversed entries are sorted
// out.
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
    // Each read below runs only while those before it succeeded, so `read` ends up with the first
    // failure. It is looked at after the COMMIT, so that a failed read does not leave the
    // transaction open on the connection.
    done read = db.each_row("SELECT uid, name FROM users ORDER BY uid", {}, [&](const row_view& row) {
        users.try_emplace(row.integer(0), row.text(1));
    });
    if (read) read = db.each_row("SELECT tid, name, points FROM activities ORDER BY tid", {}, [&](const row_view& row) {
        tasks[row.integer(0)] = {row.text(1), row.integer(2)};
    });
    if (read) read = db.each_row("SELECT uid, taskid, time, pointsGained FROM history ORDER BY rowid", {}, [&](const row_view& row) {
        history.push_back({row.integer(0), row.integer(1), row.integer(3), row.text(2)});
    });
    // whom each task belongs to, and the tasks retired, which are nobody's to do
    std::map<std::int64_t, assignment> assigned;
    std::set<std::int64_t> retired;
    if (read) read = db.each_row("SELECT tid, assign, retired IS NOT NULL FROM task_settings", {}, [&](const row_view& row) {
        const std::string how = row.text(1);
        // A text other than "person" and "rotation" counts as anyone.
        assigned[row.integer(0)].how = how == "person"     ? assignment::kind::person
                                       : how == "rotation" ? assignment::kind::rotation
                                                           : assignment::kind::anyone;
        if (row.integer(2) != 0) retired.insert(row.integer(0));
    });
    if (read) read = db.each_row("SELECT tid, uid FROM task_people ORDER BY tid, place", {}, [&](const row_view& row) {
        // The people are listed in the order of `place`, and whose_task gets them in that order. A
        // task that has people but no task_settings row gets its assignment made here, with the
        // default kind.
        assigned[row.integer(0)].people.push_back(row.integer(1));
    });
    (void)db.exec("COMMIT");
    if (!read) return base::unexpected(read.error());

    // keys runs parallel to history, so roles[i] speaks of history[i]. Only standing entries
    // become completions; the others count neither towards when a task is due nor towards whose
    // turn it is.
    std::vector<completion_key> keys;
    for (const history_row& h : history) keys.push_back({h.uid, h.tid, h.points});
    const std::vector<entry_role> roles = pair_reversals(keys);
    std::map<std::int64_t, std::vector<done_by>> done;
    for (std::size_t i = 0; i < history.size(); ++i)
        if (roles[i] == entry_role::standing) done[history[i].tid].push_back({history[i].uid, time_value(history[i].time)});

    // Taken once, so that the tasks are all judged by the same moment, in milliseconds since the
    // epoch.
    const instant now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::map<std::int64_t, reminder> by_user;
    for (const auto& [tid, task] : tasks) {
        if (retired.contains(tid)) continue;
        // A task never completed gets an empty list here, and task_due is asked about it like the
        // others.
        const auto& entries = done[tid];
        std::vector<std::optional<instant>> instants;
        for (const done_by& d : entries) instants.push_back(d.at);
        const auto set = schedules->find(tid);
        // A task without a schedule of its own is judged by a default-made one.
        const due_state state = task_due(task.points, set == schedules->end() ? schedule{} : set->second, instants, now);
        if (state.state != "overdue" && state.state != "due") continue;
        const due_line line{tid, task.name, state.state, state.late};
        std::vector<std::int64_t> whom;
        const auto to = assigned.find(tid);
        // When whose_task names someone, only that user is reminded, even one without a target,
        // whom remind_command then mentions in its output. Otherwise the task goes to the users
        // named in the reminders file; the rest are left out, so that a shared task does not bring
        // up a notice for each of them.
        if (auto turn = whose_task(to == assigned.end() ? assignment{} : to->second, entries, now)) whom.push_back(*turn);
        else
            for (const auto& [uid, name] : users)
                if (std::find(named.begin(), named.end(), name) != named.end()) whom.push_back(uid);
        for (std::int64_t uid : whom) {
            reminder& r = by_user[uid];
            r.uid = uid;
            // A task can belong to a uid that has no row in users; the reminder then goes by a
            // name such as "User 7".
            r.name = users.count(uid) ? users[uid] : "User " + std::to_string(uid);
            r.due.push_back(line);
        }
    }
    std::vector<reminder> out;
    for (auto& [uid, r] : by_user) {
        // The longest overdue come first. Tasks equally late stay in tid order, as they were added
        // in the order of the tasks map and the sort is stable.
        std::stable_sort(r.due.begin(), r.due.end(), [](const due_line& a, const due_line& b) { return a.late > b.late; });
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// Reads the file line by line; the first word is either a kind of target or the name of a setting,
// and blank lines and lines starting with '#' are skipped. The first mistake ends the reading with
// a failure that names the file and the line, so no half-read settings come back.
base::expected<reminder_settings, admin_error> read_reminder_settings(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return failure("cannot read the reminders file " + file.string() + " (tally-admin --help says what it holds)");
    reminder_settings settings;
    std::string webhook_token, push_token;
    std::vector<std::pair<std::string, std::size_t>> token_files;  // targets without a token file of their own
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto bad = [&](const std::string& why) { return failure(file.string() + ":" + std::to_string(number) + ": " + why); };
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // `at` is the cursor that word() moves: it stands on the first character of the next word,
        // or is npos when the line is used up.
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] == '#') continue;
        // the next word, and the rest of the line after it
        const auto word = [&] {
            const auto end = line.find_first_of(" \t", at);
            // For the last word `end` is npos and the count is far too large, which substr cuts to
            // what is left. The cursor must be tested against npos before another word is asked
            // for, as substr throws when it starts past the end.
            std::string w = line.substr(at, end - at);
            at = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
            return w;
        };
        const std::string key = word();
        if (formats_of.contains(key)) {
            reminder_target target;
            target.line = number;
            target.kind = key;
            const auto& formats = formats_of.find(key)->second;
            std::string token_file;
            std::string value;
            // Takes options until a word that is none, which is the address. After "chat
            // format=telegram chat=42", the next word is the address and the rest of the line the
            // name. When the line runs out, value is empty, which also ends the loop, and the
            // check after it refuses the line.
            for (value = at == std::string::npos ? "" : word();; value = at == std::string::npos ? "" : word()) {
                const auto equals = value.find('=');
                // An '=' alone does not make an option: a web address may have one in its query,
                // and a mail address may have one after its '@'. In "a=b@c" the '=' comes first,
                // so for mail it is read as an option and refused.
                if (value.rfind("http", 0) == 0 || equals == std::string::npos || (key == "mail" && value.find('@') < equals)) break;
                const std::string option = value.substr(0, equals), given = value.substr(equals + 1);
                if (given.empty()) return bad(option + "= needs a value");
                // mail has no formats, so format= falls through to the unknown option failure
                // there.
                if (option == "format" && !formats.empty()) {
                    if (std::find(formats.begin(), formats.end(), given) == formats.end())
                        return bad("unknown format " + given + " (" + key + " takes format=" + joined(formats, "or") + ")");
                    target.format = given;
                } else if (option == "token-file" && key != "mail") {
                    token_file = given;
                } else if (option == "chat" && key == "chat") {
                    target.chat = given;
                } else {
                    return bad("unknown option " + option + "= (" + key + " takes " +
                               (key == "mail" ? std::string("none") : key == "chat" ? "format=, token-file= and chat=" : "format= and token-file=") +
                               ")");
                }
            }
            if (value.empty()) return bad(key + " needs an address");
            target.address = value;
            // The name is the whole rest of the line, so a name with spaces such as "Ann Lee"
            // needs no quotes.
            target.name = at == std::string::npos ? "" : line.substr(at);
            while (!target.name.empty() && (target.name.back() == ' ' || target.name.back() == '\t')) target.name.pop_back();
            if (target.name.empty()) return bad(key + " " + value + " names nobody: the user's name follows the address");
            if (target.format.empty() && !formats.empty()) target.format = formats.front();
            // Only the form is checked, and target.address keeps the text as it was written. Doing
            // it here means that a mistake is reported with its line, before any reminder goes
            // out.
            if (key == "mail") {
                if (!is_mail_address(value)) return bad("not a mail address: " + value);
            } else if (auto address = parse_web_address(value); !address) {
                return bad(address.error().text);
            }
            if (target.format == "telegram" && target.chat.empty()) return bad("format=telegram needs chat=ID, the chat to write to");
            if (target.format != "telegram" && !target.chat.empty()) return bad("chat= goes with format=telegram only");
            if (!token_file.empty()) {
                auto token = read_token(token_file);
                if (!token) return bad(token.error().text);
                target.token = *token;
            } else {
                // the kind's own token file, whichever line names it
                token_files.push_back({key, settings.targets.size()});
            }
            settings.targets.push_back(std::move(target));
            continue;
        }
        const std::string value = at == std::string::npos ? "" : word();
        if (value.empty()) return bad(key + " needs a value");
        // A blank ends a word, so a path with a space in it is refused here rather than cut short.
        if (at != std::string::npos) return bad(key + " takes one value");
        // A setting given twice takes the value of its last line.
        if (key == "page") {
            settings.page = value;
        } else if (key == "sendmail") {
            settings.sendmail = value;
        } else if (key == "mail-from") {
            if (!is_mail_address(value)) return bad("not a mail address: " + value);
            settings.mail_from = value;
        } else if (key == "ca-file") {
            // Opened only to see that it can be read, so that the failure names this line instead
            // of turning up at the first post.
            if (std::ifstream probe(value); !probe) return bad("cannot read the authorities file " + value);
            settings.ca_file = value;
        } else if (key == "webhook-token-file" || key == "push-token-file") {
            auto token = read_token(value);
            if (!token) return bad(token.error().text);
            (key == "webhook-token-file" ? webhook_token : push_token) = *token;
        } else {
            return bad("unknown setting " + key);
        }
    }
    // Filled in after the last line, as the token file may be named below the targets that use it.
    // chat and mail targets are in the list too, but have no such setting and keep an empty token,
    // as does a webhook or push target when no line names a file for its kind.
    for (const auto& [kind, index] : token_files) {
        reminder_target& target = settings.targets[index];
        if (kind == "webhook") target.token = webhook_token;
        else if (kind == "push") target.token = push_token;
    }
    return settings;
}

std::string reminder_title(const reminder& r) {
    return "Tally: " + std::to_string(r.due.size()) + (r.due.size() == 1 ? " task due" : " tasks due");
}

std::string reminder_body(const reminder& r, const std::string& page) {
    std::string body;
    for (const due_line& line : r.due) {
        body += line.task + ": ";
        // reminders_today lets only "due" and "overdue" through, so what is not due today is
        // overdue. A late of 1 gives "1 day overdue", and 3 gives "3 days overdue".
        if (line.state == "due") body += "due today";
        else body += std::to_string(line.late) + (line.late == 1 ? " day overdue" : " days overdue");
        body += "\n";
    }
    if (!page.empty()) body += page + "\n";
    return body;
}

std::string webhook_json(const reminder& r, const std::string& page) {
    // The object is put together by hand: json_string supplies the quotes and the escapes, and
    // numbers go in bare. An entry of the list reads {"tid": 7, "task": "Dishes", "state":
    // "overdue", "late": 2}.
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

// Builds the request for one target without sending it. The URL is the target's address, except
// for telegram with a token, and a token otherwise goes into an Authorization header.
http_message message_for(const reminder_target& target, const reminder& r, const std::string& page) {
    http_message m{target.address, {}, {}};
    const std::string bearer = target.token.empty() ? "" : "Bearer " + target.token;
    if (target.format == "ntfy") {
        // The title is a number and fixed words, so no task name gets into a header line; the
        // names are in the body.
        m.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Title", reminder_title(r)}};
        if (!page.empty()) m.headers.push_back({"Click", page});
        m.body = reminder_body(r, page);
    } else {
        m.headers = {{"Content-Type", "application/json"}};
        if (target.format == "tally") {
            m.body = webhook_json(r, page);
        } else if (target.format == "gotify") {
            std::string body = reminder_body(r, page);
            m.body = "{\"title\": " + json_string(reminder_title(r)) + ", \"message\": " + json_string(body) + ", \"priority\": 5";
            // The object is still open at this point, so that the link can be added when there is
            // a page; the closing brace follows either way.
            if (!page.empty()) m.body += ", \"extras\": {\"client::notification\": {\"click\": {\"url\": " + json_string(page) + "}}}";
            m.body += "}";
        } else if (target.format == "slack") {
            // Escaping comes after the cut, so an entity such as &amp; is never cut in two. The
            // escaped text can therefore be longer than 4000 characters.
            m.body = "{\"text\": " + json_string(slack_escaped(chat_text(r, page, 4000))) + "}";
        } else if (target.format == "discord") {
            // a task named "@everyone" pings nobody
            m.body = "{\"content\": " + json_string(chat_text(r, page, 2000)) + ", \"allowed_mentions\": {\"parse\": []}}";
        } else if (target.format == "telegram") {
            // Telegram takes up to 4096 characters in a message. No parse_mode is sent, so the
            // text is shown as it is and needs no escaping.
            m.body = "{\"chat_id\": " + json_string(target.chat) + ", \"text\": " + json_string(chat_text(r, page, 4096)) + "}";
            // the bot's token is part of the API's path
            if (!target.token.empty()) {
                // Trailing slashes go, so that the joined path has a single one before "bot".
                // Without a token the address is posted to as written.
                std::string root = target.address;
                while (!root.empty() && root.back() == '/') root.pop_back();
                m.url = root + "/bot" + target.token + "/sendMessage";
            }
        }
    }
    // Telegram's token is not repeated in a header.
    if (!bearer.empty() && target.format != "telegram") m.headers.push_back({"Authorization", bearer});
    return m;
}

std::string mail_text(const reminder& r, const std::string& from, const std::string& address, std::string_view date,
                      const std::string& page) {
    // The empty line ends the headers. The subject is plain ASCII and needs no encoding, while the
    // task names, which may hold any UTF-8, come only in the body, declared as 8bit.
    return "From: " + from + "\nTo: " + address + "\nDate: " + std::string(date) + "\nSubject: " + reminder_title(r) +
           "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
           reminder_body(r, page);
}

std::string mail_date(std::chrono::system_clock::time_point t) {
    // the names are the format's own, in English whatever the locale says
    static constexpr std::array<std::string_view, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds east of UTC. The sign is split off so that the division and
    // remainder work on a positive number: -12600 seconds are -210 minutes, whose magnitude 210
    // prints as -0330.
    const long offset_minutes = local.tm_gmtoff / 60;
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[64];
    // The precision in %.3s bounds the read, as a string_view does not promise a terminating zero.
    std::snprintf(text, sizeof text, "%.3s, %02d %.3s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday].data(),
                  local.tm_mday, months[local.tm_mon].data(), local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string default_mail_from() {
    std::string user = "tally";
    // The effective user is the one asked for, and "tally" stands in when it has no entry in the
    // user database.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) user = entry->pw_name;
    // Zeroed, with the last byte held back from gethostname, because a name that is cut short may
    // come without its terminating zero.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::snprintf(host, sizeof host, "localhost");
    return user + "@" + host;
}

// The key under which the record knows a target: 32 hex digits from a hash of what says where the
// reminder goes. The token, the name and the line number are left out, so a new token or a moved
// line does not send the day's reminders again, while a new address does. The parts are joined by
// line breaks, which none of them can contain when read from a single line, so different targets
// give different texts to hash.
std::string target_key(const reminder_target& target) {
    const std::string identity = target.kind + "\n" + target.format + "\n" + target.address + "\n" + target.chat;
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(identity.data()), identity.size(), nullptr, 0);
    // Two digits a byte and the terminating zero, 33 in all.
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

namespace {

// Builds the message anew on each call, so a mail sent at the second try carries the time of that
// try.
done deliver(const reminder_target& target, const reminder& r, const reminder_settings& settings) {
    if (target.kind == "mail") {
        const std::string from = settings.mail_from.empty() ? default_mail_from() : settings.mail_from;
        return send_mail(settings.sendmail, target.address,
                         mail_text(r, from, target.address, mail_date(std::chrono::system_clock::now()), settings.page));
    }
    const http_message m = message_for(target, r, settings.page);
    return http_post(m.url, m.headers, m.body, settings.ca_file);
}

using sent_key = std::tuple<std::string, std::int64_t, std::int64_t>;  // target, uid, tid

// What the day's record holds already; a file before version 4 keeps no record, and is told what to run.
base::expected<std::set<sent_key>, admin_error> sent_today(ledger& db, const std::string& day) {
    auto kept = db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'reminders_sent'");
    if (!kept) return base::unexpected(kept.error());
    if (*kept == 0)
        return failure(quoted_path(db.path()) + " keeps no record of the reminders sent (it is at an older version), so a "
                       "second run would send everything again: run tally-admin upgrade");
    std::set<sent_key> sent;
    auto read = db.each_row("SELECT target, uid, tid FROM reminders_sent WHERE day = ?", {day}, [&](const row_view& row) {
        sent.insert({row.text(0), row.integer(1), row.integer(2)});
    });
    if (!read) return base::unexpected(read.error());
    return sent;
}

// The running totals that the service's /metrics shows (table reminder_totals): one more reminder
// `outcome` ("sent", "failed"). A file without the table (made before it) counts nothing.
done count_reminder(ledger& db, bool kept, std::string_view outcome) {
    if (!kept) return {};
    // The first reminder of an outcome inserts a total of 1, and later ones add to it. ON CONFLICT
    // needs `outcome` to be unique in the table.
    auto counted = db.run("INSERT INTO reminder_totals (outcome, total) VALUES (?, 1) "
                          "ON CONFLICT (outcome) DO UPDATE SET total = total + 1",
                          {outcome});
    if (!counted) return base::unexpected(counted.error());
    return {};
}

// Asked once a run by remind_command, which hands the answer on to count_reminder and record_sent.
base::expected<bool, admin_error> keeps_totals(ledger& db) {
    auto n = db.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'reminder_totals'");
    if (!n) return base::unexpected(n.error());
    return *n > 0;
}

// The day's record of a reminder delivered, and its count, in one transaction.
done record_sent(ledger& db, bool totals, const std::string& day, const std::string& key, const reminder& r) {
    // Any return before the commit destroys the transaction and rolls it back, so the total and
    // the rows are kept together or not at all.
    auto transaction = write_transaction::begin(db);
    if (!transaction) return base::unexpected(transaction.error());
    if (auto counted = count_reminder(db, totals, "sent"); !counted) return counted;
    // One row a task rather than one a reminder, so that a later run can tell which tasks a target
    // has had. OR IGNORE lets a repeated send under --again pass when its row is there already.
    for (const due_line& line : r.due)
        if (auto added = db.run("INSERT OR IGNORE INTO reminders_sent (day, target, uid, tid) VALUES (?, ?, ?, ?)",
                                {day, key, r.uid, line.tid});
            !added)
            return base::unexpected(added.error());
    // The comparison is strict: rows from exactly 31 days before `day` stay, and older ones go.
    if (auto old = db.run("DELETE FROM reminders_sent WHERE day < date(?, ?)", {day, "-" + std::to_string(record_days) + " days"}); !old)
        return base::unexpected(old.error());
    return transaction->commit();
}

std::string tasks_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " task" : " tasks"); }

}  // namespace

done remind_command(const invocation& call) {
    if (call.argument_count() > 1) return usage_error("remind takes at most the reminders FILE");
    // Without an argument the file is the reminders.conf next to the database.
    const fs::path file = call.argument_count() == 1 ? fs::path(call.argument(0)) : call.db.parent_path() / "reminders.conf";
    auto settings = read_reminder_settings(file);
    if (!settings) return base::unexpected(settings.error());
    // Opened for writing because the deliveries are recorded in it.
    auto db = ledger::open(call.db, ledger::access::read_write);
    if (!db) return base::unexpected(db.error());
    std::set<std::string> users;
    if (auto read = db->each_row("SELECT name FROM users", {}, [&](const row_view& row) { users.insert(row.text(0)); }); !read)
        return read;
    // Checked for every target before the first delivery, so a misspelt name stops the run while
    // nothing has been sent.
    for (const reminder_target& t : settings->targets)
        if (!users.contains(t.name))
            return failure(file.string() + ":" + std::to_string(t.line) + ": no user is named " + quoted_value(t.name) +
                           " (tally-admin list-users shows them)");
    // Taken once, so that the record is read and written under the same day even when the sending
    // runs past midnight.
    const std::string day = day_key(local_day(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
    auto sent_before = sent_today(*db, day);
    if (!sent_before) return base::unexpected(sent_before.error());
    auto totals = keeps_totals(*db);
    if (!totals) return base::unexpected(totals.error());
    std::vector<std::string> named;
    for (const reminder_target& t : settings->targets) named.push_back(t.name);
    auto reminders = reminders_today(*db, named);
    if (!reminders) return base::unexpected(reminders.error());
    if (reminders->empty()) {
        std::cout << "nothing is due today\n";
        return {};
    }
    int sent = 0, failed = 0;
    std::vector<std::string> unrecorded;
    for (const reminder& whole : *reminders) {
        bool anywhere = false;
        for (const reminder_target& target : settings->targets) {
            if (target.name != whole.name) continue;
            anywhere = true;
            const std::string key = target_key(target);
            const std::string where = target.kind + " to " + (target.kind == "mail" ? target.address : shown_address(target.address));
            // A copy, as what one target has had must not shorten the reminder for the next. If
            // tasks 4 and 7 are due and 4 went to this target in the morning, only 7 is left, and
            // the title says "1 task due".
            reminder r = whole;
            if (!call.again)
                std::erase_if(r.due, [&](const due_line& line) { return sent_before->contains({key, r.uid, line.tid}); });
            if (r.due.empty()) {
                std::cout << whole.name << "'s reminder by " << where << " was sent today already (--again sends it again)\n";
                continue;
            }
            const std::string what = r.name + "'s reminder (" + tasks_text(r.due.size()) + ")";
            done delivered = deliver(target, r, *settings);
            // Whatever the failure was, there is one more try and no third.
            if (!delivered) {
                std::this_thread::sleep_for(retry_pause);
                delivered = deliver(target, r, *settings);
            }
            // A target that fails twice does not stop the others; the loop goes on and the count
            // decides the command's outcome at the end.
            if (!delivered) {
                ++failed;
                if (auto counted = count_reminder(*db, *totals, "failed"); !counted) unrecorded.push_back(counted.error().text);
                std::cerr << "tally-admin: could not send " << what << " by " << where << " (tried twice): "
                          << delivered.error().text << "\n";
                continue;
            }
            ++sent;
            std::cout << "sent " << what << " by " << where << "\n";
            // Each delivery gets a short transaction of its own, so that no write lock is held
            // while a server is waited for. A failure to record is kept for the end and does not
            // stop the sending.
            if (auto recorded = record_sent(*db, *totals, day, key, r); !recorded) unrecorded.push_back(recorded.error().text);
        }
        if (!anywhere) std::cout << whole.name << " has " << tasks_text(whole.due.size()) << " due and no place to be reminded in "
                                 << file.string() << "\n";
    }
    // Reminders skipped as sent already are in neither count: three sent and one failed give "1 of
    // 4 reminders could not be sent".
    if (failed > 0)
        return failure(std::to_string(failed) + " of " + std::to_string(sent + failed) + " reminders could not be sent");
    if (!unrecorded.empty())
        return failure("the reminders were sent, but the day's record of them could not be kept (" + unrecorded.front() +
                       "): a second run today sends them again");
    return {};
}

}  // namespace tally::admin
