// The history as a CSV file (RFC 4180): a header line, then one record per entry in the order the
// service lists them; every field in double quotes, a quote inside doubled, records ended by CRLF, so a
// name with a comma, a quote or a line break stays one field. UTF-8 without a byte order mark.
// tally-admin export-history writes the same form (tools/admin/csv.hpp); their tests share cases.
//
// Task and user names are whatever any client sent. A spreadsheet runs a cell that begins with = + - @
// (or a tab or carriage return before them) as a formula, so such a text field gets a leading
// apostrophe, which spreadsheets take as "this is text". Numbers are written as they are.

const header = ["time", "uid", "user", "tid", "task", "points", "status"];

/** @param {unknown} value */
export function csv_field(value) {
    return `"${String(value).replaceAll('"', '""')}"`;
}

/** @param {unknown[][]} records */
export function csv_text(records) {
    return records.map((record) => record.map(csv_field).join(",") + "\r\n").join("");
}

/** @param {string} text */
export function defuse(text) {
    return /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
}

/** @type {Record<string, string>} */
const status_words = { standing: "", reversed: "taken back", reversal: "reversal" };

// history: the service's list; roles: pair_reversals(history); user_name(uid) and task_name(tid)
// give the names the page shows.
/**
 * @param {{ uid: number, tid: number, time: string, pointsGained: number }[]} history
 * @param {{ role: string }[]} roles
 * @param {(uid: number) => string} user_name
 * @param {(tid: number) => string} task_name
 */
export function history_csv(history, roles, user_name, task_name) {
    const records = history.map((entry, index) => [
        defuse(entry.time),
        entry.uid,
        defuse(user_name(entry.uid)),
        entry.tid,
        defuse(task_name(entry.tid)),
        entry.pointsGained,
        status_words[roles[index].role],
    ]);
    return csv_text([header, ...records]);
}

// The lines of the history as the page lists them for everyone: an entry and its reversal are one line.
/** @param {{ role: string }[]} roles */
export function history_lines(roles) {
    return roles.filter((role) => role.role !== "reversal").length;
}
