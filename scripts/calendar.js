// Days, weeks and months as the browser's calendar has them: its time zone decides on which day an
// instant falls, and its locale on which day a week begins. A day is named by a key "YYYY-MM-DD" of the
// local date, so keys compare as texts in the order of the days. Days are calendar days, never spans
// of 24 hours: a day with a clock change has 23 or 25 of them, and one that a zone skipped (Samoa went
// from 29 to 31 December 2011) is no day at all.

const pad = (/** @type {number} */ n, width = 2) => String(n).padStart(width, "0");

/** @param {Date} date */
function key_of(date) {
    return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** @param {string} key */
function split(key) {
    return key.split("-").map(Number);
}

// Date's constructor maps years 0 to 99 to the 1900s: the setters do not.
/**
 * @param {number} year
 * @param {number} month_index
 * @param {number} day
 */
function local(year, month_index, day, hour = 0) {
    const t = new Date(0);
    t.setFullYear(year, month_index, day);
    t.setHours(hour, 0, 0, 0);
    return t;
}

/** @param {number} ms */
export function day_key(ms) {
    return key_of(new Date(ms));
}

// The next day that the zone has. Noon is asked for because no zone skips a noon without skipping the
// whole day; the clock then lands on the day after the gap.
/** @param {string} key */
export function next_day(key) {
    const [y, m, d] = split(key);
    return key_of(local(y, m - 1, d + 1, 12));
}

// Whole calendar days from one key to another (negative when "to" comes first).
/**
 * @param {string} from
 * @param {string} to
 */
export function days_between(from, to) {
    const utc = (/** @type {string} */ key) => {
        const [y, m, d] = split(key);
        const t = new Date(0);
        t.setUTCFullYear(y, m - 1, d);
        return t.getTime();
    };
    return Math.round((utc(to) - utc(from)) / 86400000);
}

// The key of the calendar day n days after (before, for a negative n) the day of a key. Pure calendar
// arithmetic: no zone is consulted, so a day that a zone skipped can be the result.
/**
 * @param {string} key
 * @param {number} n
 */
export function add_days(key, n) {
    const [y, m, d] = split(key);
    const t = new Date(0);
    t.setUTCFullYear(y, m - 1, d + n);
    return `${pad(t.getUTCFullYear(), 4)}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`;
}

// ---- the first day of the week: 1 Monday ... 7 Sunday, as Intl.Locale's week information numbers them

// Regions whose week does not begin on a Monday (Unicode CLDR 48's week data), for browsers whose
// Intl.Locale has no week information yet. Every region not listed begins on a Monday.
/** @type {Map<string | undefined, number>} */
const week_begins = new Map(/** @type {[string, number][]} */ ([
    ...["AG AS BD BR BS BT BW BZ CA CO DM DO ET GT GU HK HN ID IL IN IS JM JP KE KH KR LA MH MM MO MT MX MZ",
        "NI NP PA PE PH PK PR PT PY SA SG SV TH TT TW UM US VE VI WS YE ZA ZW"].join(" ").split(" ").map((r) => [r, 7]),
    ..."AF BH DJ DZ EG IQ IR JO KW LY OM QA SD SY".split(" ").map((r) => [r, 6]),
    ["MV", 5],
]));

/** @param {string | undefined} region */
export function first_day_for_region(region) {
    return week_begins.get(region) ?? 1;
}

// The locale's first day of the week: from Intl.Locale's week information where the browser has it
// (getWeekInfo(), or the older weekInfo property), else from the locale's region (a locale without
// one, such as "en", gets its likely region: US), else Monday, as ISO 8601 has it.
/** @param {string} tag */
export function first_day_of_week(tag) {
    let locale;
    try {
        locale = new Intl.Locale(tag);
    } catch {
        return 1;
    }
    try {
        // newer than the type definitions: what browsers have offered under either name
        const week = /** @type {Intl.Locale & { getWeekInfo?: () => { firstDay?: number }, weekInfo?: { firstDay?: number } }} */ (locale);
        const info = typeof week.getWeekInfo === "function" ? week.getWeekInfo() : week.weekInfo;
        const day = info?.firstDay;
        if (day !== undefined && Number.isInteger(day) && day >= 1 && day <= 7) return day;
    } catch {
        // no week information: the region decides
    }
    const region = locale.region ?? (typeof locale.maximize === "function" ? locale.maximize().region : undefined);
    return first_day_for_region(region);
}

// ---- periods: "week", "month" or "all"

// The span of the period that holds now, as instants { from, to } (from included, to not), or null for
// all time. A week begins at local midnight of its first day; a month at midnight of the 1st. Where a
// zone's clock skips midnight, the period begins when that day does.
/**
 * @param {string} period
 * @param {number} now
 * @returns {{ from: number, to: number } | null}
 */
export function period_range(period, now, first_day = 1) {
    if (period !== "week" && period !== "month") return null;
    const today = new Date(now);
    const y = today.getFullYear();
    const m = today.getMonth();
    if (period === "month") return { from: local(y, m, 1).getTime(), to: local(y, m + 1, 1).getTime() };
    const weekday = today.getDay() === 0 ? 7 : today.getDay();
    const back = (weekday - first_day + 7) % 7;
    const d = today.getDate() - back;
    return { from: local(y, m, d).getTime(), to: local(y, m, d + 7).getTime() };
}

// Whether an instant (NaN for a time that cannot be read) counts for the period: every entry counts
// for all time, only a readable one inside the span for a week or a month.
/**
 * @param {number} at
 * @param {{ from: number, to: number } | null} range
 */
export function in_period(at, range) {
    if (range === null) return true;
    return !Number.isNaN(at) && at >= range.from && at < range.to;
}
