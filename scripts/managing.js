// Running the household from the page (with sessions, for an admin): saving a task with its rhythm,
// whom it belongs to and whether it needs approval; retiring one; adding people, changing a role,
// setting a new password, removing someone; approving or rejecting a completion that waits. Each is
// one request; the service checks it and refuses with a reason, which the status line says. What a
// change touched is read afresh at once (every other open page reads it at the service's word).

import { parse_points } from "./ledger.js";
import { label_of } from "./texts.js";

/** @typedef {import("./api.js").TaskSetting} TaskSetting */
/** @typedef {import("./api.js").Approval} Approval */
/** @typedef {import("./api.js").User} User */
/** @typedef {import("./state.js").Manage} Manage */

/**
 * The task form as typed: the points as text, the rhythm as its text form (manage.js builds it).
 * @typedef {{ tid: number, name: string, points: string, every: string, assign: TaskSetting["assign"], people: number[],
 *   approval: boolean }} TaskForm
 */

/**
 * What a form's action came to: { ok: true }, or { ok: false, field } once the status line has said
 * why (field: the input that is wrong, when it is one).
 * @typedef {{ ok: boolean, field?: string }} FormResult
 */

/**
 * @param {import("./state.js").Store} store
 * @param {import("./api.js").Service} service
 * @param {import("./sync.js").Sync} sync
 */
export function create_managing(store, service, sync) {
    const words = () => store.get().words;
    /** @type {(text: string, tone?: "info" | "success" | "error") => void} */
    const status = (text, tone = "info") => store.dispatch({ type: "status", text, tone });
    /** @param {Partial<Manage>} manage */
    const set = (manage) => store.dispatch({ type: "manage", manage });

    /**
     * Runs a change with its button pressed until the answer came; says a refusal. Gives whether it
     * was made.
     * @template T
     * @param {string} key
     * @param {() => Promise<import("./api.js").Outcome<T>>} request
     * @returns {Promise<import("./api.js").Outcome<T>>}
     */
    async function pressing(key, request) {
        store.dispatch({ type: "press", key });
        try {
            const result = await request();
            if (!result.ok && !result.session_ended) status(result.message, "error");
            return result;
        } finally {
            store.dispatch({ type: "release", key });
        }
    }

    /**
     * @param {TaskForm} form
     * @returns {Promise<FormResult>}
     */
    async function save_task(form) {
        const t = words().t;
        const name = form.name.trim();
        if (name === "") {
            status(t("add.need_name"), "error");
            return { ok: false, field: "name" };
        }
        const points = parse_points(form.points, t);
        if (!points.ok) {
            status(points.message, "error");
            return { ok: false, field: "points" };
        }
        if (form.every === "") {
            status(t("manage.need_rhythm"), "error");
            return { ok: false, field: "rhythm" };
        }
        if (form.assign !== "anyone" && form.people.length === 0) {
            status(t(form.assign === "person" ? "manage.need_person" : "manage.need_people"), "error");
            return { ok: false, field: "people" };
        }
        const result = await pressing("save-task", () => service.save_task({ ...form, name, points: points.value }));
        if (!result.ok) return { ok: false };
        status(t(form.tid === 0 ? "manage.task_added" : "manage.task_saved", { task: label_of(words(), result.value) }), "success");
        set({ editing: null });
        await Promise.all([sync.load_tasks(), sync.load_household(), sync.load_files()]);
        return { ok: true };
    }

    /** @param {TaskSetting} task */
    async function retire_task(task) {
        const result = await pressing(`retire-${task.tid}`, () => service.retire_task(task.tid));
        set({ confirming: null });
        if (!result.ok) return;
        status(words().t("manage.retired", { task: label_of(words(), task) }), "success");
        await Promise.all([sync.load_tasks(), sync.load_household()]);
    }

    /**
     * @param {string} typed_name
     * @param {string} role
     * @param {string} password  empty: the service makes one, shown once
     * @returns {Promise<FormResult>}
     */
    async function add_person(typed_name, role, password) {
        const t = words().t;
        const name = typed_name.trim();
        if (name === "") {
            status(t("manage.need_person_name"), "error");
            return { ok: false, field: "name" };
        }
        const result = await pressing("add-person", () => service.add_person(name, role, password));
        if (!result.ok) return { ok: false, field: "name" };
        if (result.value.password) set({ password: { name: result.value.name, password: result.value.password } });
        status(t("manage.person_added", { name: result.value.name }), "success");
        await Promise.all([sync.load_household(), sync.load_files()]);
        return { ok: true };
    }

    /**
     * @param {User} person
     * @param {string} role
     */
    async function set_role(person, role) {
        const result = await pressing(`role-${person.uid}`, () => service.set_role(person.uid, role));
        if (!result.ok) return;
        status(words().t(role === "admin" ? "manage.made_admin" : "manage.made_member", { name: person.name }), "success");
        // an admin who made themselves a member manages no more
        if (person.uid === store.get().user?.uid) await sync.load_user();
        await sync.load_household();
    }

    /** @param {User} person */
    async function new_password(person) {
        const result = await pressing(`password-${person.uid}`, () => service.set_password(person.uid, ""));
        if (!result.ok) return;
        set({ password: { name: person.name, password: result.value } });
        status(words().t("manage.password_set", { name: person.name }), "success");
    }

    /** @param {User} person */
    async function remove_person(person) {
        const result = await pressing(`remove-${person.uid}`, () => service.remove_person(person.uid));
        set({ confirming: null });
        if (!result.ok) return;
        status(words().t("manage.removed", { name: person.name }), "success");
        await Promise.all([sync.load_household(), sync.load_files()]);
    }

    /** @param {Approval} approval */
    async function approve(approval) {
        const result = await pressing(`approve-${approval.id}`, () => service.approve(approval.id));
        if (!result.ok) {
            await sync.load_household();
            return;
        }
        status(words().t("manage.approved"), "success");
        await Promise.all([sync.load_history(), sync.load_household()]);
    }

    /**
     * @param {Approval} approval
     * @param {string} note
     */
    async function reject(approval, note) {
        const result = await pressing(`reject-${approval.id}`, () => service.reject(approval.id, note.trim()));
        set({ rejecting: null });
        if (result.ok) status(words().t("manage.rejected"), "success");
        await sync.load_household();
    }

    return {
        save_task,
        retire_task,
        add_person,
        set_role,
        new_password,
        remove_person,
        approve,
        reject,
        /** @param {number | null} tid  0 for a new task */
        edit_task: (tid) => set({ editing: tid }),
        /** @param {number | null} id */
        ask_rejection: (id) => set({ rejecting: id }),
        /** @param {string | null} key */
        confirm: (key) => set({ confirming: key }),
        forget_password: () => set({ password: null }),
    };
}

/** @typedef {ReturnType<typeof create_managing>} Managing */
