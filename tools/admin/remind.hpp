#pragma once
// tally-admin remind: each person whose turn it is for something due today (or everyone named in the
// reminders file, for a task that is nobody's turn) gets one short message of what is due, at every
// place the reminders file names for them. What is due follows the page's rule (due.hpp), on the
// entries that count, in the machine's time zone.
//
// The reminders file (by default reminders.conf beside the database), one setting a line, # for a
// comment; a NAME is a user's name as tally-admin lists it, the rest of the line:
//   webhook URL NAME        a JSON POST to URL
//   push URL NAME           a POST of the text to a push server's topic URL, title and click URL as
//                           headers (Title, Click), as self-hosted push servers take it
//   mail ADDRESS NAME       a mail through the local sendmail
//   page URL                the page's address, for the click URL and the messages
//   sendmail PATH           the sendmail program (default /usr/sbin/sendmail)
//   webhook-token-file PATH a file whose first line is sent as "Authorization: Bearer ..." to webhooks
//   push-token-file PATH    the same for push servers
// Tokens live in files of their own, readable by whoever runs the reminders, never in this file's
// lines, on a command line or in the output.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/admin/admin_error.hpp"
#include "tools/admin/deliver.hpp"

namespace tally::admin {

struct reminder_target {
    std::string kind;     // "webhook", "push" or "mail"
    std::string address;  // the URL or the mail address
    std::string name;     // whose
};

struct reminder_settings {
    std::vector<reminder_target> targets;
    std::string page;
    std::string sendmail = "/usr/sbin/sendmail";
    std::string webhook_token;
    std::string push_token;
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

// What each kind of target receives.
std::string webhook_json(const reminder& r, const std::string& page);
header_list push_headers(const reminder& r, const std::string& page, const std::string& token);
std::string mail_text(const reminder& r, const std::string& address, const std::string& page);

}  // namespace tally::admin
