// What the page reads of the household's settings (GET /getTaskSettings, with sessions): whom each
// task belongs to, for the due rule's whose-task (due.js). Without settings every task is anyone's.

/** @typedef {import("./api.js").TaskSetting} TaskSetting */

/**
 * tid -> the task's assignment, of the tasks that are not anyone's.
 * @param {Map<number, TaskSetting>} settings
 * @returns {Map<number, import("./due.js").Assignment>}
 */
export function assignments_of(settings) {
    /** @type {Map<number, import("./due.js").Assignment>} */
    const out = new Map();
    for (const s of settings.values()) if (s.assign !== "anyone") out.set(s.tid, { assign: s.assign, people: s.people });
    return out;
}
