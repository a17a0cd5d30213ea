// The page: logging in and out, the task catalogue, recording completions, the history with its totals
// and leaderboard. The service answers each request on its own and remembers nobody, so everything the
// page shows comes from the last listing it fetched, and the user's record lives in the tab (session.js).

import * as api from "./api.js";
import { by_id, el, say } from "./dom.js";
import { leaderboard, newest_first, parse_points, task_label, time_value, totals_by_user, user_label } from "./ledger.js";
import { clear_user, load_user, save_user } from "./session.js";

const board_size = 5;

const state = {
    user: null,
    tasks: [],
    history: [],
    scope: "mine",
    // a listing that was overtaken by a later one is dropped when it arrives
    tasks_turn: 0,
    history_turn: 0,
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
    refresh: by_id("refresh"),
    tasks_message: by_id("tasks-message"),
    task_list: by_id("task-list"),
    task_empty: by_id("task-empty"),
    add_form: by_id("add-form"),
    add_name: by_id("add-name"),
    add_points: by_id("add-points"),
    add_submit: by_id("add-submit"),
    add_message: by_id("add-message"),
    board_list: by_id("board-list"),
    board_empty: by_id("board-empty"),
    history_message: by_id("history-message"),
    history_list: by_id("history-list"),
    history_empty: by_id("history-empty"),
};

function points_text(n) {
    return Math.abs(n) === 1 ? `${n} point` : `${n} points`;
}

function signed(n) {
    return n > 0 ? `+${n}` : String(n);
}

function time_text(text) {
    const at = time_value(text);
    if (Number.isNaN(at)) return text === "" ? "no time given" : text;
    return new Date(at).toLocaleString();
}

// ---- views

function show_login() {
    ui.app_view.hidden = true;
    ui.who.hidden = true;
    ui.login_view.hidden = false;
}

function show_app() {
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
        }, "Complete");
        button.addEventListener("click", () => complete(task, button));
        return el("li", { class: "task", dataset: { tid: task.tid } },
            el("span", { class: "task-name" }, task.name || el("em", {}, "Unnamed task")),
            el("span", { class: "task-points" }, points_text(task.points)),
            button);
    });
    ui.task_list.replaceChildren(...items);
    ui.task_empty.hidden = items.length > 0;
}

function render_history() {
    const user = state.user;
    const mine = state.scope === "mine";
    const shown = newest_first(mine ? state.history.filter((h) => h.uid === user.uid) : state.history);
    const items = shown.map((entry) => el("li", { class: "entry", dataset: { uid: entry.uid, tid: entry.tid } },
        el("span", { class: "entry-task" }, task_label(entry.tid, state.tasks)),
        el("span", { class: "entry-points" }, signed(entry.pointsGained)),
        el("span", { class: "entry-meta" },
            el("span", { class: "entry-user" }, user_label(entry.uid, user)),
            " · ",
            el("time", { class: "entry-time", datetime: entry.time }, time_text(entry.time)))));
    ui.history_list.replaceChildren(...items);
    ui.history_empty.textContent = mine ? "You have not completed a task yet." : "Nobody has completed a task yet.";
    ui.history_empty.hidden = items.length > 0;
    render_totals();
}

function render_totals() {
    const user = state.user;
    const totals = totals_by_user(state.history);
    const own = totals.find((line) => line.uid === user.uid) ?? { points: 0, count: 0 };
    ui.stat_mine.textContent = String(own.points);
    ui.stat_count.textContent = String(own.count);
    ui.stat_group.textContent = String(totals.reduce((sum, line) => sum + line.points, 0));

    const ranked = leaderboard(totals);
    // the top few, and the user's own line even when it falls below them
    const shown = ranked.filter((line, index) => index < board_size || line.uid === user.uid);
    const items = shown.map((line) => el("li", {
        class: line.uid === user.uid ? "place me" : "place",
        dataset: { uid: line.uid, rank: line.rank },
    },
        el("span", { class: "place-rank" }, el("span", { class: "visually-hidden" }, "Rank "), String(line.rank)),
        el("span", { class: "place-name" }, user_label(line.uid, user)),
        el("span", { class: "place-count" }, line.count === 1 ? "1 completion" : `${line.count} completions`),
        el("span", { class: "place-points" }, points_text(line.points))));
    ui.board_list.replaceChildren(...items);
    ui.board_empty.hidden = items.length > 0;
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

async function load_history() {
    const turn = ++state.history_turn;
    ui.history_list.setAttribute("aria-busy", "true");
    const result = await api.get_history();
    if (turn !== state.history_turn || !state.user) return;
    ui.history_list.setAttribute("aria-busy", "false");
    if (result.value) {
        state.history = result.value;
        render_history();
    }
    if (result.ok) say(ui.history_message, "");
    else say(ui.history_message, result.message, "error");
}

function refresh() {
    say(ui.tasks_message, "");
    return Promise.all([load_tasks(), load_history()]);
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
    start(result.value);
    ui.app_title.focus();
}

function start(user) {
    save_user(user);
    state.user = user;
    state.tasks = [];
    state.history = [];
    render_tasks();
    render_history();
    show_app();
    refresh();
}

function log_out() {
    clear_user();
    state.user = null;
    state.tasks = [];
    state.history = [];
    ui.task_list.replaceChildren();
    ui.history_list.replaceChildren();
    ui.board_list.replaceChildren();
    for (const region of [ui.tasks_message, ui.add_message, ui.history_message]) say(region, "");
    show_login();
    say(ui.login_message, "You have logged out.");
    ui.login_name.focus();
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
for (const radio of document.querySelectorAll('input[name="scope"]')) {
    radio.addEventListener("change", () => {
        state.scope = radio.value;
        render_history();
    });
}

// a reload may bring back the radio that was checked before it
state.scope = document.querySelector('input[name="scope"]:checked')?.value ?? "mine";

const remembered = load_user();
if (remembered) start(remembered);
else {
    show_login();
    ui.login_name.focus();
}
