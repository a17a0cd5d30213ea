// The Manage view (with sessions, for admins only; a member never sees it, and the service refuses
// its requests): the completions that wait for approval; the tasks with their rhythm, whose they are
// and whether they need approval, each to edit or retire, and a form to add one; the people with
// their roles, each to make an admin or a member, to give a new password or to remove, and a form to
// add one, whose first password, when the service made it, is shown once.

import { counted } from "../counted.js";
import { by_id, by_id_of, el, replace_keeping_focus } from "../dom.js";
import { whose_task } from "../due.js";
import { rhythm_form, rhythm_text } from "../rhythm.js";
import { is_admin, manages } from "../session.js";
import { entry_time, label_of, set_rhythm_words, weekday_names, whose_words } from "../texts.js";
import { approval_lines } from "./approvals.js";
import { parts_changed } from "./changed.js";

/** @typedef {import("../state.js").State} State */
/** @typedef {import("../api.js").TaskSetting} TaskSetting */
/** @typedef {import("../api.js").User} User */

/** @type {TaskSetting} */
const new_task = Object.freeze({ tid: 0, name: "", points: 0, every: "learn", assign: "anyone", people: [], approval: false, retired: false });

/**
 * A button of a row, disabled while its action is under way (its key pressed). Its accessible name is
 * its text and what it acts on: "Remove: bob", so that it begins with what a person sees.
 * @param {State} state
 * @param {string} key
 * @param {string} text
 * @param {string} subject
 * @param {() => void} act
 * @param {string} [kind]
 */
function row_button(state, key, text, subject, act, kind = "button small quiet") {
    const button = el("button", {
        type: "button", class: kind, disabled: state.pressed.includes(key), "aria-label": `${text}: ${subject}`, dataset: { key },
    }, text);
    button.addEventListener("click", act);
    return button;
}

/** @param {import("./all.js").PageContext} page */
export function manage_view({ store, actions }) {
    const card = by_id("manage-card");
    const queue = by_id("manage-approvals");
    const queue_empty = by_id("manage-approvals-empty");
    const tasks = by_id("manage-tasks");
    const people = by_id("manage-people");
    const add_task = by_id_of("manage-add-task", HTMLButtonElement);
    const form = by_id_of("task-form", HTMLFormElement);
    const form_title = by_id("task-form-title");
    const name = by_id_of("task-name", HTMLInputElement);
    const points = by_id_of("task-points", HTMLInputElement);
    const rhythm = by_id_of("task-rhythm", HTMLSelectElement);
    const count_field = by_id("task-count-field");
    const count_label = by_id("task-count-label");
    const count = by_id_of("task-count", HTMLInputElement);
    const weekdays = by_id("task-weekdays");
    const assign = by_id_of("task-assign", HTMLSelectElement);
    const chosen = by_id("task-people");
    const chosen_legend = by_id("task-people-legend");
    const approval = by_id_of("task-approval", HTMLInputElement);
    const save = by_id_of("task-save", HTMLButtonElement);
    const cancel = by_id_of("task-cancel", HTMLButtonElement);
    const note = by_id("password-note");
    const note_text = by_id("password-text");
    const note_value = by_id("password-value");
    const person_form = by_id_of("person-form", HTMLFormElement);
    const person_name = by_id_of("person-name", HTMLInputElement);
    const person_role = by_id_of("person-role", HTMLSelectElement);
    const person_password = by_id_of("person-password", HTMLInputElement);
    const person_add = by_id_of("person-add", HTMLButtonElement);
    const changed = parts_changed(["user", "words", "sessions", "settings", "approvals", "roster", "history", "waiting", "people",
        "pressed", "manage"]);
    /** @type {number | null} */
    let filled_for = null;
    /** @type {import("../i18n.js").Words | null} */
    let labelled_in = null;

    // the people a task may be given to, in the order its rotation takes them (the others after them)
    /** @param {number[]} order */
    function choose_people(order) {
        const { roster, words } = store.get();
        const one = assign.value === "person";
        chosen.hidden = assign.value === "anyone";
        chosen_legend.textContent = words.t(one ? "manage.people_one" : "manage.people_turns");
        const ranked = [...order.map((uid) => roster.find((p) => p.uid === uid)).filter((p) => p !== undefined),
            ...roster.filter((p) => !order.includes(p.uid))];
        const boxes = ranked.map((p) => {
            const id = `task-person-${p.uid}`;
            return el("label", { class: "check", for: id },
                el("input", { type: one ? "radio" : "checkbox", name: "task-person", id, value: p.uid, checked: order.includes(p.uid) }),
                ` ${p.name}`);
        });
        chosen.replaceChildren(chosen_legend, ...boxes);
    }

    /** @param {number[]} days */
    function choose_weekdays(days) {
        const { words } = store.get();
        const legend = weekdays.querySelector("legend");
        const boxes = [1, 2, 3, 4, 5, 6, 7].map((d) => {
            const id = `task-weekday-${d}`;
            return el("label", { class: "check", for: id },
                el("input", { type: "checkbox", id, value: d, checked: days.includes(d) }), ` ${weekday_names(words, [d], "long")}`);
        });
        weekdays.replaceChildren(...(legend ? [legend] : []), ...boxes);
    }

    function show_rhythm_parts() {
        const { t } = store.get().words;
        const counted_kind = rhythm.value === "days" || rhythm.value === "weeks";
        count_field.hidden = !counted_kind;
        count_label.textContent = t(rhythm.value === "weeks" ? "manage.count_weeks" : "manage.count_days");
        weekdays.hidden = rhythm.value !== "weekdays";
    }

    /** @param {TaskSetting} task */
    function fill(task) {
        const { t } = store.get().words;
        form_title.textContent = task.tid === 0 ? t("manage.add_task") : t("manage.edit_task", { task: label_of(store.get().words, task) });
        name.value = task.name;
        points.value = task.tid === 0 ? "" : String(task.points);
        const parts = rhythm_form(task.every);
        rhythm.value = parts.kind;
        count.value = String(parts.count);
        choose_weekdays(parts.weekdays);
        show_rhythm_parts();
        assign.value = task.assign;
        choose_people(task.people);
        approval.checked = task.approval;
        for (const input of [name, points, count]) input.removeAttribute("aria-invalid");
    }

    // what was marked wrong is no longer once it is typed anew
    for (const input of [name, points, count, person_name]) input.addEventListener("input", () => input.removeAttribute("aria-invalid"));
    add_task.addEventListener("click", () => actions.edit_task(0));
    cancel.addEventListener("click", () => {
        actions.edit_task(null);
        add_task.focus();
    });
    rhythm.addEventListener("change", show_rhythm_parts);
    assign.addEventListener("change", () => {
        const ticked = [...chosen.querySelectorAll("input:checked")].map((i) => Number(/** @type {HTMLInputElement} */ (i).value));
        choose_people(assign.value === "person" ? ticked.slice(0, 1) : ticked);
    });
    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        const { manage } = store.get();
        if (manage.editing === null) return;
        const kind = /** @type {import("../rhythm.js").RhythmForm["kind"]} */ (rhythm.value);
        const ticked_days = [...weekdays.querySelectorAll("input:checked")].map((i) => Number(/** @type {HTMLInputElement} */ (i).value));
        const every = rhythm_text({ kind, count: count.value, weekdays: ticked_days });
        const people_ticked = [...chosen.querySelectorAll("input:checked")].map((i) => Number(/** @type {HTMLInputElement} */ (i).value));
        for (const input of [name, points, count]) input.removeAttribute("aria-invalid");
        save.disabled = true;
        let result;
        try {
            result = await actions.save_task({
                tid: manage.editing, name: name.value, points: points.value, every: every ?? "",
                assign: /** @type {TaskSetting["assign"]} */ (assign.value), people: assign.value === "anyone" ? [] : people_ticked,
                approval: approval.checked,
            });
        } finally {
            save.disabled = false;
        }
        const wrong = { name, points, rhythm: kind === "weekdays" ? weekdays.querySelector("input") : count, people: chosen.querySelector("input") };
        const field = result.field ? wrong[/** @type {keyof typeof wrong} */ (result.field)] : null;
        if (field instanceof HTMLInputElement) {
            if (field.type === "text") field.setAttribute("aria-invalid", "true");
            field.focus();
        } else if (result.ok) {
            add_task.focus();
        }
    });
    by_id("password-done").addEventListener("click", () => actions.forget_password());
    person_form.addEventListener("submit", async (event) => {
        event.preventDefault();
        person_name.removeAttribute("aria-invalid");
        person_add.disabled = true;
        let result;
        try {
            result = await actions.add_person(person_name.value, person_role.value, person_password.value);
        } finally {
            person_add.disabled = false;
        }
        if (result.ok) {
            person_form.reset();
            person_name.focus();
            return;
        }
        if (result.field === "name") {
            person_name.setAttribute("aria-invalid", "true");
            person_name.focus();
        }
    });

    /**
     * @param {State} state
     * @param {Map<number, { uid: number, at: number }[]>} done  the completions that count, by task
     */
    function task_rows(state, done) {
        const { words } = state;
        const { t } = words;
        return [...state.settings.values()].filter((task) => !task.retired).map((task) => {
            const turn = task.assign === "rotation" ? whose_task(task, done.get(task.tid) ?? [], Date.now()) : null;
            const label = label_of(words, task);
            const retire_key = `retire-${task.tid}`;
            const confirming = state.manage.confirming === retire_key;
            const edit = row_button(state, `edit-${task.tid}`, t("manage.edit"), label, () => actions.edit_task(task.tid));
            const retire = row_button(state, retire_key, confirming ? t("manage.retire_sure") : t("manage.retire"), label,
                () => (confirming ? void actions.retire_task(task) : actions.confirm(retire_key)), confirming ? "button small danger" : undefined);
            return el("li", { class: "manage-row", dataset: { tid: task.tid } },
                el("span", { class: "row-name" }, label),
                el("span", { class: "row-info" },
                    [words.signed(task.points), set_rhythm_words(words, rhythm_form(task.every)), whose_words(state, task, turn)].join(" · ")),
                task.approval && el("span", { class: "badge" }, t("manage.needs_approval")),
                el("span", { class: "row-actions" }, edit, retire));
        });
    }

    /** @param {State} state */
    function people_rows(state) {
        const { words } = state;
        const { t } = words;
        return state.roster.map((person) => {
            const admin = is_admin(person);
            const remove_key = `remove-${person.uid}`;
            const confirming = state.manage.confirming === remove_key;
            const me = person.uid === state.user?.uid;
            const role = row_button(state, `role-${person.uid}`, t(admin ? "manage.make_member" : "manage.make_admin"), person.name,
                () => void actions.set_role(person, admin ? "member" : "admin"));
            const password = row_button(state, `password-${person.uid}`, t("manage.new_password"), person.name,
                () => void actions.new_password(person));
            const remove = row_button(state, remove_key, confirming ? t("manage.remove_sure") : t("manage.remove"), person.name,
                () => (confirming ? void actions.remove_person(person) : actions.confirm(remove_key)), confirming ? "button small danger" : undefined);
            return el("li", { class: "manage-row", dataset: { uid: person.uid } },
                el("span", { class: "row-name" }, person.name, me ? ` (${t("manage.you")})` : ""),
                el("span", { class: "badge" }, admin ? t("role.admin") : person.role === "member" ? t("role.member") : person.role),
                el("span", { class: "row-actions" }, role, password, remove));
        });
    }

    return {
        /** @param {State} state */
        render(state) {
            const shown = manages(state);
            card.hidden = !shown;
            if (!shown) {
                filled_for = null;
                return;
            }
            if (!changed(state)) return;
            const { words, manage } = state;
            if (words !== labelled_in) {
                labelled_in = words;
                filled_for = null;
            }
            // the queue
            const lines = approval_lines(state, actions, "manage", true);
            replace_keeping_focus(queue, lines);
            queue_empty.hidden = lines.length > 0;

            // the form, filled when it opens for a task (or a new one), then the admin's to change
            form.hidden = manage.editing === null;
            add_task.hidden = manage.editing !== null;
            if (manage.editing !== null && manage.editing !== filled_for) {
                fill(manage.editing === 0 ? new_task : state.settings.get(manage.editing) ?? new_task);
                filled_for = manage.editing;
                queueMicrotask(() => name.focus());
            }
            if (manage.editing === null) filled_for = null;
            save.disabled = state.pressed.includes("save-task");

            /** @type {Map<number, { uid: number, at: number }[]>} */
            const done = new Map();
            for (const entry of counted(state).standing) {
                const list = done.get(entry.tid) ?? [];
                list.push({ uid: entry.uid, at: entry_time(entry) });
                done.set(entry.tid, list);
            }
            replace_keeping_focus(tasks, task_rows(state, done), add_task);
            replace_keeping_focus(people, people_rows(state), person_name);

            note.hidden = manage.password === null;
            if (manage.password) {
                note_text.textContent = words.t("manage.password_shown", { name: manage.password.name });
                note_value.textContent = manage.password.password;
            } else {
                note_value.textContent = "";
            }
            person_add.disabled = state.pressed.includes("add-person");
        },
    };
}
