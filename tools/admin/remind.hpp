#pragma once
// tally-admin remind: each person whose turn it is for something due today (or everyone named in the
// reminders file, for a task that is nobody's turn) gets one short message of what is due, at every
// place the reminders file names for them. What is due follows the page's rule (due.hpp), on the
// entries that count, in the machine's time zone. What was delivered is recorded for the day (the
// table reminders_sent), so that a second run on the same day sends only what is new; --again sends
// everything again.
//
// The reminders file (by default reminders.conf beside the database), one setting a line, # for a
// comment. A place to be reminded is
//   KIND [OPTION=VALUE ...] ADDRESS NAME
// where NAME, the rest of the line, is a user's name as tally-admin lists it, and KIND is
//   webhook  a JSON POST to an http:// or https:// URL: {user, uid, title, message, url, due}
//   push     a push server's topic: format=ntfy (the default: the text, Title and Click headers) or
//            format=gotify (JSON: title, message, priority, the click URL)
//   chat     a chat service's incoming webhook: format=slack (the default: {"text"}, which Slack,
//            Mattermost, Rocket.Chat and Google Chat take), format=discord ({"content"}, no mentions)
//            or format=telegram ({"chat_id", "text"} to a bot's sendMessage; chat=ID names the chat)
//   mail     a mail to ADDRESS through the local sendmail
// and the options are format= (above), token-file=PATH (a file whose first line is the target's token:
// "Authorization: Bearer TOKEN", or for telegram the bot's token, the address then being the API's
// root, https://api.telegram.org) and chat=ID. The other settings:
//   page URL                 the page's address, for the click URL and the messages
//   sendmail PATH            the sendmail program (default /usr/sbin/sendmail)
//   mail-from ADDRESS        the From: of the mails (default: the running user at the host's name)
//   ca-file PATH             authorities (PEM) trusted for HTTPS besides the system's: a household's own
//   webhook-token-file PATH  the token of every webhook without a token-file= of its own
//   push-token-file PATH     the same for push servers
// A setting, kind, option or format that is not one of these, and a NAME that no user has, is an error
// that names the line. Tokens live in files of their own, readable by whoever runs the reminders,
// never in this file's lines, on a command line or in the output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/admin/admin_error.hpp"
#include "tools/admin/deliver.hpp"

namespace tally::admin {

struct reminder_target {
    int line = 0;         // in the reminders file
    std::string kind;     // "webhook", "push", "chat" or "mail"
    std::string format;   // the body's shape: "tally", "ntfy", "gotify", "slack", "discord", "telegram"; empty for mail
    std::string address;  // the URL or the mail address
    std::string name;     // whose
    std::string token;    // from its token-file=, else the kind's token file; may be empty
    std::string chat;     // chat=, for telegram
};

struct reminder_settings {
    std::vector<reminder_target> targets;
    std::string page;
    std::string sendmail = "/usr/sbin/sendmail";
    std::string mail_from;  // empty: the running user at the host's name
    std::string ca_file;
};

// Reads the reminders file; a failure names the file and the line.
base::expected<reminder_settings, admin_error> read_reminder_settings(const std::filesystem::path& file);

// One line of a reminder: a task that is due or overdue today.
struct due_line {
    std::int64_t tid = 0;
    std::string task;
    std::string state;  // "overdue" or "due"
    std::int64_t late = 0;
};

struct reminder {
    std::int64_t uid = 0;
    std::string name;
    std::vector<due_line> due;  // most overdue first, then in tid order
};

// The texts of a reminder: its title ("Tally: 2 tasks due") and its body, a line per task.
std::string reminder_title(const reminder& r);
std::string reminder_body(const reminder& r, const std::string& page);

// What a target receives: where the POST goes, its headers and its body. Requires: an http target
// (not mail).
struct http_message {
    std::string url;
    header_list headers;
    std::string body;
};
http_message message_for(const reminder_target& target, const reminder& r, const std::string& page);

std::string webhook_json(const reminder& r, const std::string& page);
// A mail as sendmail takes it: From, To, Date and Subject, then the body. `date` is the Date: line's
// value (mail_date).
std::string mail_text(const reminder& r, const std::string& from, const std::string& address, std::string_view date,
                      const std::string& page);
// The moment t as a mail's Date: wants it, in the host's time zone: "Mon, 04 Jan 2027 08:00:00 +0100".
std::string mail_date(std::chrono::system_clock::time_point t);
// The From: of a mail when the reminders file names none: the running user at the host's name.
std::string default_mail_from();

// What the day's record calls a target: a hash of its kind, format, address and chat, so that the
// database never holds a chat service's URL, which is its key.
std::string target_key(const reminder_target& target);

}  // namespace tally::admin
