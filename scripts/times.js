// Reading the time texts of the history. The service stores whatever text a client sent, so the page
// reads only forms that say one instant without guessing, and treats every other text as unreadable:
// it still counts for all time, but for no day, week, month or streak, and it is shown as stored.
//
// Readable:
//   2024-05-01T19:00:00.000Z   date and time with Z or an offset (+02:00, +0200, +02), RFC 3339 style;
//                              a blank or a lower-case t may stand for the T, a comma for the point
//   2024-05-01T21:00           date and time without an offset: the browser's local time
//   2024-05-01                 a date alone: that day in the browser's time zone, from its midnight
//   Wed, 01 May 2024 19:00:00 GMT    the internet message form (RFC 5322, HTTP dates), a numeric
//                              zone or GMT/UT/UTC/Z
// Not readable: everything else, "yesterday", "1" or "May 3" included, although Date.parse would turn
// them into some date of 2001.

const iso = /^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$/;
const message = /^(?:(?:mon|tue|wed|thu|fri|sat|sun),\s*)?(\d{1,2})\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\s+(\d{4})\s+(\d{2}):(\d{2})(?::(\d{2}))?\s+(?:([+-])(\d{2})(\d{2})|gmt|ut|utc|z)$/i;
const months = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

/**
 * @param {number} year
 * @param {number} month
 */
function days_in_month(year, month) {
    const t = new Date(0);
    t.setUTCFullYear(year, month, 0);
    return t.getUTCDate();
}

// Checks the fields' ranges; a leap second (:60) is read as the last millisecond of its minute.
/** @type {(y: number, mo: number, d: number, h: number, mi: number, s: number) => boolean} */
function fields_valid(y, mo, d, h, mi, s) {
    return mo >= 1 && mo <= 12 && d >= 1 && d <= days_in_month(y, mo) && h <= 23 && mi <= 59 && s <= 60;
}

// Date's constructor maps years 0 to 99 to the 1900s: the setters do not.
/** @type {(y: number, mo: number, d: number, h: number, mi: number, s: number, ms: number) => number} */
function utc_ms(y, mo, d, h, mi, s, ms) {
    const t = new Date(0);
    t.setUTCFullYear(y, mo - 1, d);
    t.setUTCHours(h, mi, Math.min(s, 59), s === 60 ? 999 : ms);
    return t.getTime();
}

/** @type {(y: number, mo: number, d: number, h: number, mi: number, s: number, ms: number) => number} */
function local_ms(y, mo, d, h, mi, s, ms) {
    const t = new Date(0);
    t.setFullYear(y, mo - 1, d);
    t.setHours(h, mi, Math.min(s, 59), s === 60 ? 999 : ms);
    return t.getTime();
}

/** @param {RegExpExecArray} m */
function read_iso(m) {
    const [y, mo, d] = [m[1], m[2], m[3]].map(Number);
    if (m[4] === undefined) return fields_valid(y, mo, d, 0, 0, 0) ? local_ms(y, mo, d, 0, 0, 0, 0) : NaN;
    const [h, mi, s] = [m[4], m[5], m[6] ?? "0"].map(Number);
    const ms = m[7] === undefined ? 0 : Number(m[7].slice(0, 3).padEnd(3, "0"));
    if (!fields_valid(y, mo, d, h, mi, s)) return NaN;
    if (m[8] === undefined && m[9] === undefined) return local_ms(y, mo, d, h, mi, s, ms);
    const offset_h = Number(m[10] ?? 0);
    const offset_m = Number(m[11] ?? 0);
    if (offset_h > 23 || offset_m > 59) return NaN;
    const offset = (m[9] === "-" ? -1 : 1) * (offset_h * 60 + offset_m);
    return utc_ms(y, mo, d, h, mi, s, ms) - offset * 60000;
}

/** @param {RegExpExecArray} m */
function read_message(m) {
    const d = Number(m[1]);
    const mo = months.indexOf(m[2].toLowerCase()) + 1;
    const [y, h, mi, s] = [m[3], m[4], m[5], m[6] ?? "0"].map(Number);
    if (!fields_valid(y, mo, d, h, mi, s)) return NaN;
    const offset_h = Number(m[8] ?? 0);
    const offset_m = Number(m[9] ?? 0);
    if (offset_m > 59) return NaN;
    const offset = (m[7] === "-" ? -1 : 1) * (offset_h * 60 + offset_m);
    return utc_ms(y, mo, d, h, mi, s, 0) - offset * 60000;
}

// The instant a stored time text names, in milliseconds since the epoch; NaN for an unreadable text.
/**
 * @param {unknown} text
 * @returns {number}
 */
export function time_value(text) {
    if (typeof text !== "string") return NaN;
    const trimmed = text.trim();
    let m = iso.exec(trimmed);
    if (m) return read_iso(m);
    m = message.exec(trimmed);
    if (m) return read_message(m);
    return NaN;
}

// A readable text that names a day and no time of it: shown as a date alone.
/** @param {unknown} text */
export function is_date_only(text) {
    return typeof text === "string" && /^\d{4}-\d{2}-\d{2}$/.test(text.trim()) && !Number.isNaN(time_value(text));
}
