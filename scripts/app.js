// The page: logging in and out, what is due today and whose turn it is, the task catalogue, recording
// completions (also while the service cannot be reached) and taking them back, rewards and balances,
// the history with its totals, streaks, leaderboard and weekly chart, and its export. The service
// answers each request on its own, so everything the page shows comes from the last listings it
// fetched (and the names and schedule files); who is logged in is session.js's: the service's session
// when it keeps sessions, else the tab's record.
//
// Sessions hook in at log_in() and start(), log_out() and leave(), and open_page(); whether the user
// is an admin is asked of session.js's is_admin() alone.

import * as api from "./api.js";
import { day_key, days_between, first_day_of_week, in_period, period_range } from "./calendar.js";
import { chart_legend, chart_svg, chart_table } from "./chart.js";
import { history_csv, history_lines } from "./csv.js";
import { by_id, el, say } from "./dom.js";
import { load_schedules, today_list } from "./due.js";
import {
    date_text, date_time_text, language, languages, locale_tag, number, remember_language, when_words,
    remembered_language, set_language, signed, t, time_of_day, language_for,
} from "./i18n.js";
import { last_done_by_task, leaderboard, newest_first, parse_points, task_label, totals_by_user } from "./ledger.js";
import { flush_outbox, read_outbox, settle, update_outbox, waiting_entry } from "./outbox.js";
import { load_people, user_label } from "./people.js";
import { check_undo, entry_ref, find_entry, pair_reversals, reversal_of, standing_entries, undoable } from "./reversals.js";
import { affordable, balance_of, cost_of, is_reward } from "./rewards.js";
import { end, forget_user, is_admin, resume, save_user } from "./session.js";
import { clear_snapshot, read_snapshot, save_snapshot } from "./snapshot.js";
import { due_state } from "./due.js";
import { streaks, streaks_by_user } from "./streaks.js";
import { is_date_only, time_value } from "./times.js";
import { weekly_points } from "./weeks.js";

const board_size = 5;
// while completions wait or the service is away, the page asks again this often
const retry_ms = 15000;
// how long a status line stays: an error a little longer, an offer to undo longer still
const status_ms = { info: 6000, success: 6000, error: 10000, undo: 10000 };

const state = {
    user: null,
    // whether the service keeps sessions: true, false, or null until it has said
    sessions: null,
    tasks: [],
    history: [],
    people: new Map(),
    schedules: new Map(),
    scope: "mine",
    period: "all",
    first_day: first_day_of_week(navigator.language),
    // a listing that was overtaken by a later one is dropped when it arrives
    tasks_turn: 0,
    history_turn: 0,
    people_turn: 0,
    // one undo at a time: each reads the history afresh before it records anything
    undoing: false,
    // whether the last listing got no answer; whether the history shown is a live listing of this page
    // or one kept from before (snapshot.js), and when it was read
    unreachable: false,
    fresh: false,
    listed_at: null,
    retry: null,
};

const ui = Object.fromEntries([
    "who", "who-label", "who-name", "who-role", "logout", "language", "outbox",
    "login-view", "login-form", "login-name", "login-password", "login-submit", "login-message",
    "app-view", "app-title", "notice", "notice-text", "notice-retry",
    "stat-mine", "stat-count", "stat-group", "period-note", "streak",
    "today-list", "today-empty", "today-date",
    "refresh", "task-list", "task-empty",
    "board-list", "board-empty",
    "shelf-list", "shelf-empty", "balance",
    "chart", "chart-empty",
    "history-title", "export", "history-list", "history-empty",
    "add-card", "add-form", "add-name", "add-points", "add-submit",
    "status-bar", "status", "status-undo",
].map((id) => [id.replaceAll("-", "_"), by_id(id)]));

// A time that cannot be read is shown as it was stored.
function time_text(text) {
    const at = time_value(text);
    if (Number.isNaN(at)) return text === "" ? t("time.none") : text;
    return is_date_only(text) ? date_text(at) : date_time_text(at);
}

const entry_time = (entry) => time_value(entry.time);
const name_of = (uid) => user_label(uid, state.people, state.user);
const task_name = (tid) => task_label(tid, state.tasks) || t("tasks.unnamed_id", { tid });
const label_of = (task) => task.name || t("tasks.unnamed_id", { tid: task.tid });
const points_text = (n) => t("points", { count: n, n });

// ---- what the page counts: the stored history, and after it the completions that wait to be sent

// The waiting completions that the listing does not hold yet (one that was sent without an answer may
// be in it already).
function waiting_now() {
    return settle(read_outbox(), state.history).unsent;
}

// The history as the page counts it, with the roles of pair_reversals: the listing's entries, then the
// waiting ones, marked.
function ledger() {
    const all = [...state.history, ...waiting_now().map((entry) => ({ ...entry, waiting: true }))];
    const roles = pair_reversals(all);
    return { all, roles, standing: standing_entries(all, roles) };
}

// A list is rebuilt on every change; the control that had the focus gets it back in the new list when
// it is still there (same data-key), else the fallback, if any, takes it.
function replace_keeping_focus(list, items, fallback = null) {
    const focused = list.contains(document.activeElement) ? document.activeElement.dataset.key : undefined;
    list.replaceChildren(...items);
    if (focused === undefined) return;
    const again = [...list.querySelectorAll("[data-key]")].find((node) => node.dataset.key === focused);
    (again ?? fallback)?.focus();
}

// ---- the status line: one at a time, each replacing the one before, gone after a while

let status_timer = null;

function status(text, tone = "info", undo = null) {
    clearTimeout(status_timer);
    say(ui.status, text, tone);
    ui.status_bar.dataset.tone = tone;
    ui.status_bar.classList.toggle("shown", Boolean(text));
    ui.status_undo.hidden = undo === null;
    ui.status_undo.onclick = undo && (() => {
        status("");
        undo();
    });
    if (text) status_timer = setTimeout(() => status(""), status_ms[undo ? "undo" : tone]);
}

// ---- words that stand in the page itself

function apply_language() {
    document.documentElement.lang = locale_tag();
    ui.language.value = language();
    for (const node of document.querySelectorAll("[data-text]")) node.textContent = t(node.dataset.text);
    for (const node of document.querySelectorAll("[data-label]")) node.setAttribute("aria-label", t(node.dataset.label));
    ui.who_label.textContent = t("page.signed_in");
}

function choose_language(code) {
    set_language(code);
    remember_language(code);
    apply_language();
    if (state.user) render_all();
}

// ---- views

function show_login() {
    ui.app_view.hidden = true;
    ui.who.hidden = true;
    ui.login_view.hidden = false;
    ui.status_bar.classList.remove("shown");
}

function show_app() {
    // with sessions the service lets only an admin add tasks
    ui.add_card.hidden = state.sessions === true && !is_admin(state.user);
    ui.who_name.textContent = state.user.name;
    ui.who_role.textContent = is_admin(state.user) ? t("role.admin") : state.user.role;
    ui.who_role.hidden = state.user.role === "";
    ui.login_view.hidden = true;
    ui.who.hidden = false;
    ui.app_view.hidden = false;
}

function complete_button(task, key, words) {
    const button = el("button", {
        type: "button",
        class: "button small",
        "aria-label": t("tasks.complete_label", { task: label_of(task) }),
        dataset: { key },
    }, words ?? t("tasks.complete"));
    button.addEventListener("click", () => complete(task, button));
    return button;
}

// "Last done yesterday, by bob", or "Not done yet"
function last_done_words(entry, now) {
    if (!entry) return t("last.never");
    const at = entry_time(entry);
    const name = name_of(entry.uid);
    if (Number.isNaN(at)) return t("last.stored", { time: time_text(entry.time), name });
    const when = when_words(at, now);
    return t(when.relative ? "last.relative" : "last.date", { when: when.text, name });
}

function rhythm_words(state_of_task) {
    const { source, rhythm } = state_of_task;
    if (source === "set" && rhythm === null) return t("rhythm.never");
    if (source === "set") return rhythm % 7 === 0 ? t("rhythm.weeks", { count: rhythm / 7 }) : t("rhythm.days", { count: rhythm });
    if (source === "learned") return t("rhythm.learned", { count: rhythm });
    return t("rhythm.none");
}

function render_tasks() {
    const { standing } = ledger();
    const last = last_done_by_task(standing);
    const now = Date.now();
    const items = state.tasks.filter((task) => !is_reward(task)).map((task) => {
        const instants = standing.filter((e) => e.tid === task.tid).map(entry_time);
        const rhythm = due_state({ points: task.points, schedule: state.schedules.get(task.tid), instants }, now);
        return el("li", { class: "task", dataset: { tid: task.tid } },
            el("span", { class: "task-name" }, task.name || el("em", {}, t("tasks.unnamed"))),
            el("span", { class: "task-points" }, points_text(task.points)),
            el("span", { class: "task-last" }, last_done_words(last.get(task.tid), now)),
            el("span", { class: "task-rhythm" }, rhythm_words(rhythm)),
            complete_button(task, `complete-${task.tid}`));
    });
    replace_keeping_focus(ui.task_list, items);
    ui.task_empty.hidden = items.length > 0;
}

function render_today() {
    const { standing } = ledger();
    const now = Date.now();
    const last = last_done_by_task(standing);
    const lines = today_list(state.tasks, standing, state.schedules, now);
    ui.today_date.textContent = date_text(now, { weekday: "long", day: "numeric", month: "long" });
    const items = lines.map((line) => {
        const overdue = line.state === "overdue";
        const turn = line.turn === null ? null
            : line.turn === state.user.uid ? t("today.your_turn") : t("today.turn", { name: name_of(line.turn) });
        return el("li", { class: overdue ? "due overdue" : "due", dataset: { tid: line.task.tid, state: line.state } },
            el("span", { class: "due-name" }, line.task.name || el("em", {}, t("tasks.unnamed"))),
            el("span", { class: "due-state" }, overdue ? t("today.overdue", { count: line.late }) : t("today.due")),
            el("span", { class: "due-last" }, last_done_words(last.get(line.task.tid), now)),
            turn && el("span", { class: "due-turn" }, turn),
            complete_button(line.task, `today-${line.task.tid}`));
    });
    replace_keeping_focus(ui.today_list, items);
    ui.today_empty.textContent = state.tasks.length === 0 ? t("today.no_tasks") : t("today.empty");
    ui.today_empty.hidden = items.length > 0;
}

function render_shelf() {
    const { standing } = ledger();
    const rewards = state.tasks.filter(is_reward);
    const { balance } = balance_of(state.user.uid, standing);
    ui.balance.textContent = t("shelf.balance", { points: points_text(balance) });
    const items = rewards.map((reward) => {
        const verdict = affordable(reward, balance);
        const button = el("button", {
            type: "button",
            class: "button small",
            "aria-label": t("shelf.redeem_label", { reward: label_of(reward), points: points_text(cost_of(reward)) }),
            "aria-describedby": verdict.ok ? undefined : `short-${reward.tid}`,
            disabled: !verdict.ok,
            dataset: { key: `redeem-${reward.tid}` },
        }, t("shelf.redeem"));
        button.addEventListener("click", () => redeem(reward, button));
        return el("li", { class: verdict.ok ? "reward" : "reward short", dataset: { tid: reward.tid } },
            el("span", { class: "reward-name" }, reward.name || el("em", {}, t("tasks.unnamed"))),
            el("span", { class: "reward-cost" }, points_text(cost_of(reward))),
            verdict.ok ? null : el("span", { class: "reward-short", id: `short-${reward.tid}` }, t("shelf.short", { points: points_text(verdict.short) })),
            button);
    });
    replace_keeping_focus(ui.shelf_list, items);
    ui.shelf_empty.hidden = items.length > 0;
}

function render_history() {
    const user = state.user;
    const mine = state.scope === "mine";
    const { all, roles } = ledger();
    const now = Date.now();
    const offered = undoable(state.history, roles.slice(0, state.history.length), user.uid, now, entry_time);
    // a reversal is shown on the line of the entry it takes back, which is struck through
    const lines = all
        .map((entry, index) => ({ ...entry, index }))
        .filter((line) => roles[line.index].role !== "reversal" && (!mine || line.uid === user.uid));
    const items = newest_first(lines).map((line) => {
        const role = roles[line.index];
        const undone = role.role === "reversed";
        const meta = el("span", { class: "entry-meta" },
            el("span", { class: "entry-user" }, name_of(line.uid)),
            " · ",
            el("time", { class: "entry-time", datetime: line.time }, time_text(line.time)));
        if (line.waiting) meta.append(" · ", el("span", { class: "entry-waiting" }, t("history.waiting")));
        if (undone) {
            const reversal = all[role.partner];
            meta.append(" · ", el("span", { class: "entry-undone" }, t("history.taken_back", { time: time_text(reversal.time) })));
        }
        let action = null;
        if (offered.has(line.index)) {
            const ref = entry_ref(state.history, line.index);
            action = el("button", {
                type: "button",
                class: "button quiet small entry-undo",
                "aria-label": t("history.undo_label", { task: task_name(line.tid), points: signed(line.pointsGained) }),
                dataset: { key: `undo-${line.index}` },
            }, t("status.undo"));
            action.addEventListener("click", () => undo(ref, task_name(line.tid), action));
        }
        return el("li", {
            class: ["entry", undone && "reversed", action && "undoable", line.waiting && "waiting"].filter(Boolean).join(" "),
            dataset: { uid: line.uid, tid: line.tid },
        },
            el(undone ? "s" : "span", { class: "entry-task" }, task_name(line.tid)),
            el(undone ? "s" : "span", { class: "entry-points" }, signed(line.pointsGained)),
            meta,
            action);
    });
    replace_keeping_focus(ui.history_list, items, ui.history_title);
    ui.history_empty.textContent = mine ? t("history.empty_mine") : t("history.empty_all");
    ui.history_empty.hidden = items.length > 0;
}

function render_period_note(range) {
    if (range === null) {
        ui.period_note.textContent = t("period.every");
        return;
    }
    const options = state.period === "week" ? { weekday: "long", day: "numeric", month: "long" } : { day: "numeric", month: "long" };
    ui.period_note.textContent = t("period.since", { date: date_text(range.from, options) });
}

// Totals and the leaderboard for the chosen period; streaks always over the whole history. Pairs of an
// entry and its reversal count for nothing.
function render_totals() {
    const user = state.user;
    const now = Date.now();
    const { standing } = ledger();
    const range = period_range(state.period, now, state.first_day);
    render_period_note(range);
    const counted = standing.filter((entry) => in_period(entry_time(entry), range));
    const totals = totals_by_user(counted);
    const own = totals.find((line) => line.uid === user.uid) ?? { earned: 0, count: 0 };
    ui.stat_mine.textContent = number(own.earned);
    ui.stat_count.textContent = number(own.count);
    ui.stat_group.textContent = number(totals.reduce((sum, line) => sum + line.earned, 0));

    const runs = streaks_by_user(standing, entry_time, now);
    const mine = streaks(standing.filter((entry) => entry.uid === user.uid).map(entry_time), now);
    ui.streak.replaceChildren(...streak_words(mine));

    const ranked = leaderboard(totals);
    // the top few, and the user's own line even when it falls below them
    const shown = ranked.filter((line, index) => index < board_size || line.uid === user.uid);
    const items = shown.map((line) => {
        const run = runs.get(line.uid) ?? { current: 0, longest: 0 };
        return el("li", {
            class: line.uid === user.uid ? "place me" : "place",
            dataset: { uid: line.uid, rank: line.rank },
        },
            el("span", { class: "place-rank" }, el("span", { class: "visually-hidden" }, t("board.rank")), number(line.rank)),
            el("span", { class: "place-name" }, name_of(line.uid)),
            el("span", { class: "place-count" }, t("board.completions", { count: line.count })),
            el("span", { class: "place-streak" }, t("board.streak", { current: days_text(run.current), longest: days_text(run.longest) })),
            el("span", { class: "place-points" }, points_text(line.earned)),
            line.spent > 0 ? el("span", { class: "place-spent" }, t("board.spent", { points: points_text(line.spent) })) : null);
    });
    ui.board_list.replaceChildren(...items);
    ui.board_empty.textContent = t(`board.empty_${state.period}`);
    ui.board_empty.hidden = items.length > 0;
}

const days_text = (n) => t("days", { count: n });

function streak_words(mine) {
    const text = t("streak.line", { current: "\u0000", longest: "\u0001" });
    return text.split(/(\u0000|\u0001)/).map((part) => {
        if (part === "\u0000") return el("strong", { id: "streak-current" }, days_text(mine.current));
        if (part === "\u0001") return el("strong", { id: "streak-longest" }, days_text(mine.longest));
        return part;
    });
}

let chart_table_shown = false;

function render_chart() {
    const { standing } = ledger();
    const numbers = weekly_points(standing, entry_time, Date.now(), state.first_day);
    const labels = {
        week: (start) => date_text(start, { day: "numeric", month: "short" }),
        person: name_of,
        number,
        caption: t("chart.caption"),
        person_heading: t("chart.person"),
        total_heading: t("chart.total"),
    };
    ui.chart_empty.hidden = numbers.people.length > 0;
    if (numbers.people.length === 0) {
        ui.chart.replaceChildren();
        return;
    }
    // a table ignores the small box that hides content from the eye, so a box around it does the hiding
    const table = el("div", { class: chart_table_shown ? "chart-table-box" : "chart-table-box visually-hidden" }, chart_table(numbers, labels));
    const toggle = el("button", { type: "button", class: "button quiet small chart-toggle", "aria-expanded": String(chart_table_shown), dataset: { key: "chart-toggle" } },
        chart_table_shown ? t("chart.hide_table") : t("chart.show_table"));
    toggle.addEventListener("click", () => {
        chart_table_shown = !chart_table_shown;
        render_chart();
    });
    const width = Math.max(280, Math.min(720, ui.chart.clientWidth || 640));
    replace_keeping_focus(ui.chart, [chart_svg(numbers, labels, width), chart_legend(numbers, labels), toggle, table]);
}

// The notice above everything: whether what the page shows is the ledger as it stands, and how many
// completions wait to be sent.
function render_notice() {
    const waiting = waiting_now().length;
    ui.outbox.hidden = waiting === 0;
    ui.outbox.textContent = t("outbox.badge", { count: waiting });
    const parts = [];
    if (state.unreachable) parts.push(t("notice.unreachable"));
    if ((state.unreachable || !state.fresh) && state.listed_at !== null) {
        parts.push(t("notice.as_of", { time: when_and_time(state.listed_at) }));
    }
    if (waiting > 0) parts.push(t("notice.waiting", { count: waiting }));
    ui.notice.hidden = parts.length === 0;
    ui.notice_text.textContent = parts.join(" ");
    ui.notice_retry.hidden = !state.unreachable && waiting === 0;
    ui.notice.dataset.tone = state.unreachable || !state.fresh ? "offline" : "waiting";
}

// "today at 10:42" or the date and time
function when_and_time(ms) {
    const ago = days_between(day_key(ms), day_key(Date.now()));
    return ago === 0 ? t("time.today_at", { time: time_of_day(ms) }) : date_time_text(ms);
}

function render_all() {
    if (!state.user) return;
    show_app();
    render_notice();
    render_today();
    render_tasks();
    render_shelf();
    render_totals();
    render_chart();
    render_history();
}

// ---- loading

function listed(kind, value) {
    save_snapshot(kind, value, Date.now());
}

async function load_tasks() {
    const turn = ++state.tasks_turn;
    ui.task_list.setAttribute("aria-busy", "true");
    const result = await api.get_tasks();
    if (turn !== state.tasks_turn || !state.user) return result;
    ui.task_list.setAttribute("aria-busy", "false");
    if (result.value) state.tasks = result.value;
    if (result.ok) listed("tasks", result.value);
    return result;
}

// Resolves to the listing's outcome, which the caller may act on even when a later listing, started
// meanwhile, is the one that the page shows.
async function load_history() {
    const turn = ++state.history_turn;
    ui.history_list.setAttribute("aria-busy", "true");
    const result = await api.get_history();
    if (turn !== state.history_turn || !state.user) return result;
    ui.history_list.setAttribute("aria-busy", "false");
    if (result.value) state.history = result.value;
    if (result.ok) {
        listed("history", result.value);
        state.listed_at = Date.now();
        state.fresh = true;
    }
    state.unreachable = Boolean(result.unanswered);
    render_all();
    return result;
}

// The names and schedules never fail: without the names every user is "User <uid>", without the
// schedules every rhythm is learned.
async function load_files() {
    const turn = ++state.people_turn;
    const [people, schedules] = await Promise.all([load_people(), load_schedules()]);
    if (turn !== state.people_turn || !state.user) return;
    state.people = people;
    state.schedules = schedules;
    render_all();
}

async function refresh() {
    const [tasks, history] = await Promise.all([load_tasks(), load_history(), load_files()]);
    render_all();
    const failed = [tasks, history].find((result) => result && !result.ok && !result.unanswered);
    if (failed) status(failed.message, "error");
    await send_waiting();
}

function keep_trying() {
    clearInterval(state.retry);
    state.retry = null;
    if (state.user && (state.unreachable || read_outbox().length > 0)) state.retry = setInterval(refresh, retry_ms);
}

// Sends the completions that wait, and says what became of those the user is not told of otherwise.
// Resolves to the flush's report.
let sending = null;
function send_waiting(quiet_ids = new Set()) {
    sending ??= (async () => {
        try {
            const report = await flush_outbox(
                (entry) => api.complete_task(entry.uid, entry.tid, entry.time, entry.pointsGained),
                () => load_history());
            if (report.sent.length + report.stored.length + report.refused.length > 0) await load_history();
            const late = [...report.sent, ...report.stored].filter((entry) => !quiet_ids.has(entry.id));
            const refused = report.refused.filter((entry) => !quiet_ids.has(entry.id));
            if (refused.length > 0) status(t("outbox.refused", { count: refused.length }), "error");
            else if (late.length > 0) status(t("outbox.sent", { count: late.length }), "success");
            return report;
        } finally {
            sending = null;
            render_all();
            keep_trying();
        }
    })();
    return sending;
}

// ---- actions

async function log_in(event) {
    event.preventDefault();
    const name = ui.login_name.value;
    const password = ui.login_password.value;
    if (name.trim() === "") {
        say(ui.login_message, t("login.need_name"), "error");
        ui.login_name.setAttribute("aria-invalid", "true");
        ui.login_name.focus();
        return;
    }
    ui.login_name.removeAttribute("aria-invalid");
    ui.login_submit.disabled = true;
    say(ui.login_message, t("login.checking"));
    const result = await api.login(name, password);
    ui.login_submit.disabled = false;
    if (!result.ok) {
        say(ui.login_message, result.message, "error");
        ui.login_password.select();
        ui.login_password.focus();
        return;
    }
    say(ui.login_message, "");
    ui.login_form.reset();
    if (state.sessions === null) {
        const asked = await api.get_session();
        state.sessions = asked.ok ? true : asked.sessions;
    }
    start(result.value);
    ui.app_title.focus();
}

// The page for a logged-in user: what was listed last (said to be so until the service answers), then
// the listings afresh.
function start(user) {
    save_user(user);
    state.user = user;
    const snapshot = read_snapshot();
    state.tasks = snapshot.tasks?.value ?? [];
    state.history = snapshot.history?.value ?? [];
    state.listed_at = snapshot.history?.at ?? null;
    state.fresh = false;
    state.people = new Map();
    state.schedules = new Map();
    render_all();
    refresh();
}

// Everything of the ledger leaves the page and the device, so that nothing of it shows to whoever comes
// next: on logging out, and when the service says that the session is over.
function leave(words) {
    clear_snapshot();
    clearInterval(state.retry);
    state.user = null;
    state.tasks = [];
    state.history = [];
    state.people = new Map();
    state.schedules = new Map();
    state.unreachable = false;
    for (const list of [ui.task_list, ui.today_list, ui.history_list, ui.board_list, ui.shelf_list, ui.chart]) list.replaceChildren();
    for (const node of [ui.stat_mine, ui.stat_count, ui.stat_group]) node.textContent = number(0);
    for (const node of [ui.who_name, ui.who_role, ui.period_note, ui.streak, ui.balance]) node.textContent = "";
    status("");
    show_login();
    say(ui.login_message, words);
    ui.login_name.focus();
}

async function log_out() {
    ui.logout.disabled = true;
    const words = await end(state.sessions);
    ui.logout.disabled = false;
    leave(words);
}

let next_id = 0;
function new_id() {
    next_id += 1;
    return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}-${next_id}`;
}

// A completion, or a redemption: it joins the completions that wait (so it goes out after any made
// before it), with the time of the click, and is sent at once when the service can be reached.
async function record(task, button, words) {
    button.disabled = true;
    const entry = waiting_entry(state.user.uid, task.tid, new Date().toISOString(), task.points, new_id());
    update_outbox((list) => [...list, entry]);
    render_all();
    const undo_it = () => take_back_recorded(entry, label_of(task));
    const waits = () => read_outbox().some((e) => e.id === entry.id && !e.tried);
    // navigator.onLine is not asked: a browser without a network can still reach a service on its own
    // machine, and one that says it is online may not reach the service; the attempt tells
    let report = await send_waiting(new Set([entry.id]));
    // a sending that was under way when the entry joined may have ended before reaching it
    if (report && waits()) report = await send_waiting(new Set([entry.id]));
    if (button.isConnected) button.disabled = false;
    const sent = report && [...report.sent, ...report.stored].some((e) => e.id === entry.id);
    const refused = report && report.refused.find((e) => e.id === entry.id);
    if (refused) status(refused.message, "error");
    else if (sent) status(t(words, { task: label_of(task), points: signed(task.points) }), "success", undo_it);
    else {
        status(t("outbox.queued", { task: label_of(task) }), "info", undo_it);
        render_all();
        keep_trying();
    }
}

function complete(task, button) {
    return record(task, button, "status.recorded");
}

function redeem(reward, button) {
    const { balance } = balance_of(state.user.uid, ledger().standing);
    if (!affordable(reward, balance).ok) {
        status(t("shelf.refused", { reward: label_of(reward) }), "error");
        return undefined;
    }
    return record(reward, button, "status.redeemed");
}

// The Undo of the status line: a completion that still waits is just dropped; a stored one is taken
// back like any other.
async function take_back_recorded(entry, label) {
    const still = read_outbox().some((e) => e.id === entry.id && !e.tried);
    if (still) {
        update_outbox((list) => list.filter((e) => e.id !== entry.id));
        render_all();
        status(t("status.dropped", { task: label }), "success");
        return;
    }
    await send_waiting();
    const index = state.history.findLastIndex((h) => h.uid === entry.uid && h.tid === entry.tid && h.time === entry.time &&
        h.pointsGained === entry.pointsGained);
    if (index < 0) {
        status(t("undo.gone"), "error");
        return;
    }
    await undo(entry_ref(state.history, index), label, null);
}

const refusals = {
    "taken back": "undo.taken_back",
    gone: "undo.gone",
    "later one": "undo.later_one",
    "not offered": "undo.not_offered",
};

// Taking a completion back: the history is read afresh first, and the entry must still stand there
// and still be the one a reversal pairs with, so a tab that shows an old listing cannot take back
// what another tab already has. The reversal is then recorded like any completion, but never waits:
// taking back needs the service's word that the entry still stands.
async function undo(ref, label, button) {
    if (state.undoing) return;
    state.undoing = true;
    if (button) button.disabled = true;
    try {
        const fresh = await load_history();
        // logged out, or in as someone else, meanwhile
        if (state.user?.uid !== ref.uid) return;
        if (!fresh.ok) {
            if (fresh.unanswered) status(t("undo.offline"), "error");
            else if (fresh.value) status(t("undo.partial"), "error");
            else status(fresh.message, "error");
            return;
        }
        const now = Date.now();
        const verdict = check_undo(fresh.value, ref, state.user.uid, now, entry_time);
        if (!verdict.ok) {
            status(t(refusals[verdict.why]), "error");
            return;
        }
        const reversal = reversal_of(fresh.value[find_entry(fresh.value, ref)], now);
        const result = await api.complete_task(reversal.uid, reversal.tid, reversal.time, reversal.pointsGained);
        if (!result.ok) {
            status(t("undo.failed", { why: result.message }), "error");
            return;
        }
        const listed_now = await load_history();
        if (listed_now.ok) status(t("status.took_back", { task: label, points: signed(reversal.pointsGained) }), "success");
    } finally {
        state.undoing = false;
        if (button?.isConnected) button.disabled = false;
    }
}

// The history as a CSV file, made here from a fresh listing: all of it or nothing.
async function export_csv() {
    ui.export.disabled = true;
    try {
        const fresh = await load_history();
        if (!state.user) return;
        if (!fresh.ok) {
            status(fresh.unanswered ? t("export.offline") : t("export.partial"), "error");
            return;
        }
        const roles = pair_reversals(fresh.value);
        // the names as tally-admin export-history writes them, so that both give the same file
        const text = history_csv(fresh.value, roles, name_of, (tid) => task_label(tid, state.tasks));
        const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
        const link = el("a", { href: url, download: `tally-history-${day_key(Date.now())}.csv`, hidden: true });
        document.body.append(link);
        link.click();
        link.remove();
        // the download has started from the URL by now; a minute is ample for slow browsers
        setTimeout(() => URL.revokeObjectURL(url), 60000);
        status(t("export.done", { count: history_lines(roles) }), "success");
    } finally {
        ui.export.disabled = false;
    }
}

function invalid(input, text) {
    input.setAttribute("aria-invalid", "true");
    status(text, "error");
    input.focus();
}

async function add(event) {
    event.preventDefault();
    const name = ui.add_name.value.trim();
    ui.add_name.removeAttribute("aria-invalid");
    ui.add_points.removeAttribute("aria-invalid");
    if (name === "") return invalid(ui.add_name, t("add.need_name"));
    const points = parse_points(ui.add_points.value);
    if (!points.ok) return invalid(ui.add_points, points.message);

    ui.add_submit.disabled = true;
    const result = await api.add_task(name, points.value);
    ui.add_submit.disabled = false;
    if (!result.ok) {
        status(result.message, "error");
        return;
    }
    status(t("add.added", { task: name, points: points_text(points.value) }), "success");
    ui.add_form.reset();
    ui.add_name.focus();
    await load_tasks();
    render_all();
}

// ---- wiring

set_language(remembered_language() ?? language_for(navigator.languages));
apply_language();

ui.language.addEventListener("change", () => choose_language(ui.language.value));
ui.login_form.addEventListener("submit", log_in);
ui.logout.addEventListener("click", log_out);
ui.refresh.addEventListener("click", refresh);
ui.notice_retry.addEventListener("click", refresh);
ui.add_form.addEventListener("submit", add);
ui.export.addEventListener("click", export_csv);
for (const radio of document.querySelectorAll('input[name="scope"]')) {
    radio.addEventListener("change", () => {
        state.scope = radio.value;
        render_history();
    });
}
for (const radio of document.querySelectorAll('input[name="period"]')) {
    radio.addEventListener("change", () => {
        state.period = radio.value;
        render_totals();
    });
}
window.addEventListener("online", () => state.user && refresh());
// the chart is drawn for the room it has
let resize_timer = null;
window.addEventListener("resize", () => {
    clearTimeout(resize_timer);
    resize_timer = setTimeout(() => state.user && render_chart(), 150);
});
window.addEventListener("offline", () => state.user && render_all());
// another tab changed the waiting completions, or the language
window.addEventListener("storage", (event) => {
    if (event.key === "tally.language" && event.newValue in languages) {
        set_language(event.newValue);
        apply_language();
    }
    if (state.user) render_all();
});

// a reload may bring back the radios that were checked before it
state.scope = document.querySelector('input[name="scope"]:checked')?.value ?? "mine";
state.period = document.querySelector('input[name="period"]:checked')?.value ?? "all";

// The page's files are kept by a service worker so that it opens without the service. A worker may
// only look after the paths below its own, and the service sends none from /, so the worker lives in
// /frontend/, and the page moves its address there (the same file, which holds no template action).
if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("/frontend/sw.js", { scope: "/frontend/" }).then(() => {
        if (location.pathname === "/") history.replaceState(history.state, "", `/frontend/${location.search}${location.hash}`);
    }, () => {});
}

// an answer that says the session is over takes the page back to the login form
api.when_session_ends(() => {
    if (!state.user) return;
    forget_user();
    leave(t("api.session_ended"));
});

// Opening the page, or coming back to it from the browser's history: whoever is logged in now.
async function open_page() {
    const { sessions, user } = await resume();
    state.sessions = sessions;
    if (user) {
        if (state.user?.uid !== user.uid) start(user);
        return;
    }
    if (state.user) leave("");
    show_login();
    ui.login_name.focus();
}

ui.login_view.hidden = true;
open_page();
window.addEventListener("pageshow", (event) => {
    if (event.persisted) open_page();
});
