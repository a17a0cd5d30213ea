// The page: logging in and out, the task catalogue, recording completions and taking them back, the
// history with its totals, streaks and leaderboard for a period, and its export. Everything the page
// shows comes from the last listings it fetched (and the names file); who is logged in is session.js's
// (the service's session when it keeps sessions, else the tab's record).

import * as api from "./api.js";
import { day_key, day_words, first_day_of_week, in_period, period_range } from "./calendar.js";
import { history_csv } from "./csv.js";
import { by_id, el, say } from "./dom.js";
import { last_done_by_task, leaderboard, newest_first, parse_points, task_label, totals_by_user } from "./ledger.js";
import { load_people, user_label } from "./people.js";
import { check_undo, entry_ref, find_entry, pair_reversals, reversal_of, standing_entries, undoable } from "./reversals.js";
import { end, resume, save_user } from "./session.js";
import { streaks, streaks_by_user } from "./streaks.js";
import { is_date_only, time_value } from "./times.js";

const board_size = 5;

const state = {
    user: null,
    // whether the service keeps sessions: true, false, or null until it has said
    sessions: null,
    tasks: [],
    history: [],
    people: new Map(),
    scope: "mine",
    period: "all",
    first_day: first_day_of_week(navigator.language),
    // a listing that was overtaken by a later one is dropped when it arrives
    tasks_turn: 0,
    history_turn: 0,
    people_turn: 0,
    // one undo at a time: each reads the history afresh before it records anything
    undoing: false,
};

const ui = {
    who: by_id("who"),
    who_name: by_id("who-name"),
    who_role: by_id("who-role"),
    logout: by_id("logout"),
    login_view: by_id("login-view"),
    login_form: by_id("login-form"),
    login_name: by_id("login-name"),
    login_password: by_id("login-password"),
    login_submit: by_id("login-submit"),
    login_message: by_id("login-message"),
    app_view: by_id("app-view"),
    app_title: by_id("app-title"),
    stat_mine: by_id("stat-mine"),
    stat_count: by_id("stat-count"),
    stat_group: by_id("stat-group"),
    period_note: by_id("period-note"),
    streak_current: by_id("streak-current"),
    streak_longest: by_id("streak-longest"),
    refresh: by_id("refresh"),
    tasks_message: by_id("tasks-message"),
    task_list: by_id("task-list"),
    task_empty: by_id("task-empty"),
    add_card: by_id("add-card"),
    add_form: by_id("add-form"),
    add_name: by_id("add-name"),
    add_points: by_id("add-points"),
    add_submit: by_id("add-submit"),
    add_message: by_id("add-message"),
    board_list: by_id("board-list"),
    board_empty: by_id("board-empty"),
    history_title: by_id("history-title"),
    history_message: by_id("history-message"),
    export: by_id("export"),
    history_list: by_id("history-list"),
    history_empty: by_id("history-empty"),
};

function points_text(n) {
    return Math.abs(n) === 1 ? `${n} point` : `${n} points`;
}

function signed(n) {
    return n > 0 ? `+${n}` : String(n);
}

function days_text(n) {
    return n === 1 ? "1 day" : `${n} days`;
}

// A time that cannot be read is shown as it was stored.
function time_text(text) {
    const at = time_value(text);
    if (Number.isNaN(at)) return text === "" ? "no time given" : text;
    return is_date_only(text) ? new Date(at).toLocaleDateString() : new Date(at).toLocaleString();
}

const entry_time = (entry) => time_value(entry.time);
const name_of = (uid) => user_label(uid, state.people, state.user);
const task_name = (tid) => task_label(tid, state.tasks);

// What the history comes to once reversals are paired: the roles by index, and the entries that count.
function ledger() {
    const roles = pair_reversals(state.history);
    return { roles, standing: standing_entries(state.history, roles) };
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

// ---- views

function show_login() {
    ui.app_view.hidden = true;
    ui.who.hidden = true;
    ui.login_view.hidden = false;
}

function show_app() {
    // with sessions the service lets only an admin add tasks
    ui.add_card.hidden = state.sessions === true && state.user.role !== "admin";
    ui.who_name.textContent = state.user.name;
    ui.who_role.textContent = state.user.role;
    ui.who_role.hidden = state.user.role === "";
    ui.login_view.hidden = true;
    ui.who.hidden = false;
    ui.app_view.hidden = false;
}

function render_tasks() {
    const items = state.tasks.map((task) => {
        const button = el("button", {
            type: "button",
            class: "button small",
            "aria-label": `Complete ${task.name || `task ${task.tid}`}`,
            dataset: { key: `complete-${task.tid}` },
        }, "Complete");
        button.addEventListener("click", () => complete(task, button));
        return el("li", { class: "task", dataset: { tid: task.tid } },
            el("span", { class: "task-name" }, task.name || el("em", {}, "Unnamed task")),
            el("span", { class: "task-points" }, points_text(task.points)),
            el("span", { class: "task-last" }),
            button);
    });
    replace_keeping_focus(ui.task_list, items);
    ui.task_empty.hidden = items.length > 0;
    render_last_done();
}

// "Last done yesterday, by bob", in place in the rows, so that the task buttons keep the focus.
function render_last_done() {
    const last = last_done_by_task(ledger().standing);
    const now = Date.now();
    for (const row of ui.task_list.children) {
        const entry = last.get(Number(row.dataset.tid));
        let words = "Not done yet";
        if (entry) {
            const at = entry_time(entry);
            const when = Number.isNaN(at) ? `“${time_text(entry.time)}”` : day_words(at, now);
            words = `Last done ${when}, by ${name_of(entry.uid)}`;
        }
        row.querySelector(".task-last").textContent = words;
    }
}

function render_history() {
    const user = state.user;
    const mine = state.scope === "mine";
    const { roles } = ledger();
    const now = Date.now();
    const offered = undoable(state.history, roles, user.uid, now, entry_time);
    // a reversal is shown on the line of the entry it takes back, which is struck through
    const lines = state.history
        .map((entry, index) => ({ ...entry, index }))
        .filter((line) => roles[line.index].role !== "reversal" && (!mine || line.uid === user.uid));
    const items = newest_first(lines).map((line) => {
        const role = roles[line.index];
        const undone = role.role === "reversed";
        const meta = el("span", { class: "entry-meta" },
            el("span", { class: "entry-user" }, name_of(line.uid)),
            " · ",
            el("time", { class: "entry-time", datetime: line.time }, time_text(line.time)));
        if (undone) {
            const reversal = state.history[role.partner];
            meta.append(" · ", el("span", { class: "entry-undone" }, `taken back ${time_text(reversal.time)}`));
        }
        let action = null;
        if (offered.has(line.index)) {
            const ref = entry_ref(state.history, line.index);
            action = el("button", {
                type: "button",
                class: "button quiet small entry-undo",
                "aria-label": `Undo ${task_name(line.tid)}, ${signed(line.pointsGained)}`,
                dataset: { key: `undo-${line.index}` },
            }, "Undo");
            action.addEventListener("click", () => undo(ref, task_name(line.tid), action));
        }
        return el("li", {
            class: ["entry", undone && "reversed", action && "undoable"].filter(Boolean).join(" "),
            dataset: { uid: line.uid, tid: line.tid },
        },
            el(undone ? "s" : "span", { class: "entry-task" }, task_name(line.tid)),
            el(undone ? "s" : "span", { class: "entry-points" }, signed(line.pointsGained)),
            meta,
            action);
    });
    replace_keeping_focus(ui.history_list, items, ui.history_title);
    ui.history_empty.textContent = mine ? "You have not completed a task yet." : "Nobody has completed a task yet.";
    ui.history_empty.hidden = items.length > 0;
    render_totals();
}

const period_words = { week: "this week", month: "this month", all: "yet" };

function render_period_note(range) {
    if (range === null) {
        ui.period_note.textContent = "Every completion so far";
        return;
    }
    const from = new Date(range.from);
    const options = state.period === "week" ? { weekday: "long", day: "numeric", month: "long" } : { day: "numeric", month: "long" };
    ui.period_note.textContent = `Since ${from.toLocaleDateString(undefined, options)}`;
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
    const own = totals.find((line) => line.uid === user.uid) ?? { points: 0, count: 0 };
    ui.stat_mine.textContent = String(own.points);
    ui.stat_count.textContent = String(own.count);
    ui.stat_group.textContent = String(totals.reduce((sum, line) => sum + line.points, 0));

    const runs = streaks_by_user(standing, entry_time, now);
    const mine = streaks(standing.filter((entry) => entry.uid === user.uid).map(entry_time), now);
    ui.streak_current.textContent = days_text(mine.current);
    ui.streak_longest.textContent = days_text(mine.longest);

    const ranked = leaderboard(totals);
    // the top few, and the user's own line even when it falls below them
    const shown = ranked.filter((line, index) => index < board_size || line.uid === user.uid);
    const items = shown.map((line) => {
        const run = runs.get(line.uid) ?? { current: 0, longest: 0 };
        return el("li", {
            class: line.uid === user.uid ? "place me" : "place",
            dataset: { uid: line.uid, rank: line.rank },
        },
            el("span", { class: "place-rank" }, el("span", { class: "visually-hidden" }, "Rank "), String(line.rank)),
            el("span", { class: "place-name" }, name_of(line.uid)),
            el("span", { class: "place-count" }, line.count === 1 ? "1 completion" : `${line.count} completions`),
            el("span", { class: "place-streak" }, `streak ${days_text(run.current)} · longest ${days_text(run.longest)}`),
            el("span", { class: "place-points" }, points_text(line.points)));
    });
    ui.board_list.replaceChildren(...items);
    ui.board_empty.textContent = `Nobody has scored ${period_words[state.period]}.`;
    ui.board_empty.hidden = items.length > 0;
}

// everything that shows history: names or the catalogue changed, or the history did
function render_ledger() {
    render_history();
    render_last_done();
}

// ---- loading

async function load_tasks() {
    const turn = ++state.tasks_turn;
    ui.task_list.setAttribute("aria-busy", "true");
    const result = await api.get_tasks();
    if (turn !== state.tasks_turn || !state.user) return;
    ui.task_list.setAttribute("aria-busy", "false");
    if (result.value) {
        state.tasks = result.value;
        render_tasks();
        // the history shows task names, which only the catalogue knows
        render_history();
    }
    if (!result.ok) say(ui.tasks_message, result.message, "error");
}

// Resolves to the listing's outcome, which the caller may act on even when a later listing, started
// meanwhile, is the one that the page shows.
async function load_history() {
    const turn = ++state.history_turn;
    ui.history_list.setAttribute("aria-busy", "true");
    const result = await api.get_history();
    if (turn !== state.history_turn || !state.user) return result;
    ui.history_list.setAttribute("aria-busy", "false");
    if (result.value) {
        state.history = result.value;
        render_ledger();
    }
    if (result.ok) say(ui.history_message, "");
    else say(ui.history_message, result.message, "error");
    return result;
}

// The names never fail: without the file every user is "User <uid>".
async function load_names() {
    const turn = ++state.people_turn;
    const people = await load_people();
    if (turn !== state.people_turn || !state.user) return;
    state.people = people;
    render_ledger();
}

function refresh() {
    say(ui.tasks_message, "");
    return Promise.all([load_tasks(), load_history(), load_names()]);
}

// ---- actions

async function log_in(event) {
    event.preventDefault();
    const name = ui.login_name.value;
    const password = ui.login_password.value;
    if (name.trim() === "") {
        say(ui.login_message, "Enter your name.", "error");
        ui.login_name.setAttribute("aria-invalid", "true");
        ui.login_name.focus();
        return;
    }
    ui.login_name.removeAttribute("aria-invalid");
    ui.login_submit.disabled = true;
    say(ui.login_message, "Checking…");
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

function start(user) {
    save_user(user);
    state.user = user;
    state.tasks = [];
    state.history = [];
    state.people = new Map();
    render_tasks();
    render_history();
    show_app();
    refresh();
}

// Everything of the ledger leaves the page, so that nothing of it shows to whoever comes next.
function leave(words) {
    state.user = null;
    state.tasks = [];
    state.history = [];
    state.people = new Map();
    ui.task_list.replaceChildren();
    ui.history_list.replaceChildren();
    ui.board_list.replaceChildren();
    for (const node of [ui.stat_mine, ui.stat_count, ui.stat_group]) node.textContent = "0";
    for (const node of [ui.streak_current, ui.streak_longest]) node.textContent = days_text(0);
    for (const node of [ui.who_name, ui.who_role, ui.period_note]) node.textContent = "";
    for (const region of [ui.tasks_message, ui.add_message, ui.history_message]) say(region, "");
    show_login();
    say(ui.login_message, words, "info");
    ui.login_name.focus();
}

async function log_out() {
    ui.logout.disabled = true;
    const words = await end(state.sessions);
    ui.logout.disabled = false;
    leave(words);
}

async function complete(task, button) {
    button.disabled = true;
    const label = task.name || `task ${task.tid}`;
    const result = await api.complete_task(state.user.uid, task.tid, new Date().toISOString(), task.points);
    button.disabled = false;
    if (!result.ok) {
        say(ui.tasks_message, result.message, "error");
        return;
    }
    say(ui.tasks_message, `Recorded “${label}”: ${signed(task.points)}.`, "success");
    await load_history();
}

const refusals = {
    "taken back": "That completion has been taken back already.",
    gone: "That completion is no longer in the history.",
    "later one": "A later completion of that task came since: take that one back first.",
    "not offered": "That completion can no longer be taken back.",
};

// Taking a completion back: the history is read afresh first, and the entry must still stand there
// and still be the one a reversal pairs with, so a tab that shows an old listing cannot take back
// what another tab already has. The reversal is then recorded like any completion.
async function undo(ref, label, button) {
    if (state.undoing) return;
    state.undoing = true;
    button.disabled = true;
    try {
        const fresh = await load_history();
        // logged out, or in as someone else, meanwhile
        if (state.user?.uid !== ref.uid) return;
        if (!fresh.ok) {
            if (fresh.value) say(ui.history_message, "The history could not be read in full, so nothing was taken back.", "error");
            return;
        }
        const now = Date.now();
        const verdict = check_undo(fresh.value, ref, state.user.uid, now, entry_time);
        if (!verdict.ok) {
            say(ui.history_message, refusals[verdict.why], "error");
            return;
        }
        const reversal = reversal_of(fresh.value[find_entry(fresh.value, ref)], now);
        const result = await api.complete_task(reversal.uid, reversal.tid, reversal.time, reversal.pointsGained);
        if (!result.ok) {
            say(ui.history_message, `Nothing was taken back. ${result.message}`, "error");
            return;
        }
        const listed = await load_history();
        if (listed.ok) say(ui.history_message, `Took back “${label}”: ${signed(reversal.pointsGained)}.`, "success");
    } finally {
        state.undoing = false;
        if (button.isConnected) button.disabled = false;
    }
}

// The history as a CSV file, made here from a fresh listing: all of it or nothing.
async function export_csv() {
    ui.export.disabled = true;
    try {
        const fresh = await load_history();
        if (!state.user) return;
        if (!fresh.ok) {
            if (fresh.value) say(ui.history_message, "The history could not be read in full, so nothing was downloaded.", "error");
            return;
        }
        const text = history_csv(fresh.value, pair_reversals(fresh.value), name_of, task_name);
        const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
        const link = el("a", { href: url, download: `tally-history-${day_key(Date.now())}.csv`, hidden: true });
        document.body.append(link);
        link.click();
        link.remove();
        // the download has started from the URL by now; a minute is ample for slow browsers
        setTimeout(() => URL.revokeObjectURL(url), 60000);
        say(ui.history_message, `Downloaded ${fresh.value.length === 1 ? "1 entry" : `${fresh.value.length} entries`}.`, "success");
    } finally {
        ui.export.disabled = false;
    }
}

function invalid(input, text) {
    input.setAttribute("aria-invalid", "true");
    say(ui.add_message, text, "error");
    input.focus();
}

async function add(event) {
    event.preventDefault();
    const name = ui.add_name.value.trim();
    ui.add_name.removeAttribute("aria-invalid");
    ui.add_points.removeAttribute("aria-invalid");
    if (name === "") return invalid(ui.add_name, "Enter a name for the task.");
    const points = parse_points(ui.add_points.value);
    if (!points.ok) return invalid(ui.add_points, points.message);

    ui.add_submit.disabled = true;
    const result = await api.add_task(name, points.value);
    ui.add_submit.disabled = false;
    if (!result.ok) {
        say(ui.add_message, result.message, "error");
        return;
    }
    say(ui.add_message, `Added “${name}” (${points_text(points.value)}).`, "success");
    ui.add_form.reset();
    ui.add_name.focus();
    await load_tasks();
}

// ---- wiring

ui.login_form.addEventListener("submit", log_in);
ui.logout.addEventListener("click", log_out);
ui.refresh.addEventListener("click", refresh);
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

// an answer that says the session is over takes the page back to the login form
api.when_session_ends(() => {
    if (state.user) leave(api.session_ended_message);
});

// a reload may bring back the radios that were checked before it
state.scope = document.querySelector('input[name="scope"]:checked')?.value ?? "mine";
state.period = document.querySelector('input[name="period"]:checked')?.value ?? "all";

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
