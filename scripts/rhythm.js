// A task's rhythm as the Manage view's form sets it, in the one text form that the service and
// tally-admin set-schedule read (accounts/schedule.hpp): "learn", "none", "3d" (every 3 days), "2w"
// (every 2 weeks), "mon,thu" (on Mondays and Thursdays). Days go up to 366, weeks up to 52.

export const weekday_codes = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"];
export const longest_days = 366;
export const longest_weeks = 52;

/**
 * The form's parts of a rhythm.
 * @typedef {{ kind: "learn" | "none" | "days" | "weeks" | "weekdays", count: number, weekdays: number[] }} RhythmForm
 * weekdays: 1 Monday ... 7 Sunday
 */

/**
 * The form's parts of a rhythm's text; a text of no form reads as learned.
 * @param {string} every
 * @returns {RhythmForm}
 */
export function rhythm_form(every) {
    if (every === "none") return { kind: "none", count: 1, weekdays: [] };
    const number = /^(\d+)([dw]?)$/.exec(every);
    if (number) {
        const n = Number(number[1]);
        if (number[2] === "w") return { kind: "weeks", count: n, weekdays: [] };
        return n % 7 === 0 ? { kind: "weeks", count: n / 7, weekdays: [] } : { kind: "days", count: n, weekdays: [] };
    }
    const days = every.split(",").map((code) => weekday_codes.indexOf(code.toLowerCase()) + 1);
    if (every !== "" && days.every((d) => d > 0)) return { kind: "weekdays", count: 1, weekdays: [...new Set(days)].sort((a, b) => a - b) };
    return { kind: "learn", count: 1, weekdays: [] };
}

/**
 * The text of a rhythm from the form's parts, or null when they make none: a count that is no whole
 * number within its bound, or no day of the week ticked.
 * @param {{ kind: RhythmForm["kind"], count: string, weekdays: number[] }} form  the count as typed
 * @returns {string | null}
 */
export function rhythm_text(form) {
    if (form.kind === "learn" || form.kind === "none") return form.kind;
    if (form.kind === "weekdays") {
        const days = [...new Set(form.weekdays)].filter((d) => d >= 1 && d <= 7).sort((a, b) => a - b);
        return days.length === 0 ? null : days.map((d) => weekday_codes[d - 1]).join(",");
    }
    const typed = form.count.trim();
    if (!/^\d+$/.test(typed)) return null;
    const n = Number(typed);
    const most = form.kind === "weeks" ? longest_weeks : longest_days;
    if (n < 1 || n > most) return null;
    return `${n}${form.kind === "weeks" ? "w" : "d"}`;
}
