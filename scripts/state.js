// The page's state: everything the views show, in one object that only reduce() changes. An action
// goes in through dispatch(); reduce() gives the next state (a new object, the last one untouched),
// and every subscriber is told, in order, with the new state. Views render from it and nothing else;
// the modules that speak to the service (sync.js, access.js, recording.js, actions.js) dispatch what
// they learn. The waiting completions live in localStorage (outbox.js), shared by the tabs: `waiting`
// is the list as last read, read afresh with every action that may follow a change of it.

/** @typedef {import("./api.js").User} User */
/** @typedef {import("./api.js").Task} Task */
/** @typedef {import("./api.js").Completion} Completion */
/** @typedef {import("./i18n.js").Words} Words */
/** @typedef {import("./outbox.js").Waiting} Waiting */
/** @typedef {import("./due.js").Schedule} Schedule */
/** @typedef {import("./api.js").TaskSetting} TaskSetting */
/** @typedef {import("./api.js").Approval} Approval */
/** @typedef {"tasks" | "history" | "files" | "household"} Listing */
/** @typedef {"today" | "board" | "history" | "rewards" | "manage"} Tab */

// the history's rows shown at first, and how many more each "Show more" adds
export const history_page = 20;

/**
 * The status line: one message at a time, each replacing the one before. A new object for every
 * message, so that the same words twice are said twice.
 * @typedef {object} Status
 * @property {string} text      empty: nothing shown
 * @property {"info" | "success" | "error"} tone
 * @property {(() => void) | null} undo   what the Undo beside it does, if it has one
 */

/**
 * @typedef {object} State
 * @property {Words} words                 the chosen language
 * @property {boolean} opened              whether the page knows who is logged in (false while it first asks)
 * @property {User | null} user            who is logged in
 * @property {boolean | null} sessions     whether the service keeps sessions; null until it has said
 * @property {Task[]} tasks
 * @property {Completion[]} history
 * @property {Map<number, string>} people  uid -> published name
 * @property {number[]} admins             the uids that the names file says are admins (it may say none)
 * @property {Map<number, Schedule>} schedules  tid -> days, null for never due, or days of the week
 * @property {Waiting[]} waiting           the completions that wait to be sent, as last read
 * @property {"mine" | "all"} scope        whose completions the history lists
 * @property {"week" | "month" | "all"} period  what the totals and the leaderboard count
 * @property {number} first_day            the locale's first day of the week, 1 Monday ... 7 Sunday
 * @property {Record<Listing, number>} turns  the latest listing of each kind asked for
 * @property {Record<Listing, number>} shown  the latest listing of each kind shown; an older one that
 *                                         arrives after it is dropped, one that arrives before a later
 *                                         answer is shown meanwhile (the later one may never come)
 * @property {{ tasks: boolean, history: boolean }} busy  a listing is under way
 * @property {boolean} unreachable         the last history listing got no answer
 * @property {boolean} fresh               the history shown is a listing of this page, not one kept from before
 * @property {number | null} listed_at     when the history shown was read
 * @property {Status} status
 * @property {{ farewell: string | null } | null} login_prompt  the page asks for a login: a new object
 *                                         each time, with what the login form says then (null: it keeps its words)
 * @property {boolean} chart_table         whether the chart's table is shown
 * @property {Tab} tab                     the view a narrow screen shows (a wide one shows them all)
 * @property {number} history_limit        how many of the history's rows are shown
 * @property {boolean} others_open         whether the tasks that Today does not list are unfolded
 * @property {string[]} recent            the names that logged in on this device lately, newest first
 * @property {string[]} pressed            the buttons whose action is under way, by their keys: each
 *                                         stays disabled, whatever is rebuilt, until its answer came
 * @property {Map<number, TaskSetting>} settings  with sessions, every task's settings by tid, retired
 *                                         ones too (their names stay in the history)
 * @property {Approval[]} approvals        with sessions, the completions that wait for approval or were
 *                                         rejected: the user's own, an admin's everyone's
 * @property {User[]} roster               for an admin, the people with their roles
 * @property {Manage} manage               what the Manage view is in the middle of
 */

/**
 * @typedef {object} Manage
 * @property {number | null} editing       the task whose form is open (0: a new one), or none
 * @property {number | null} rejecting     the approval whose rejection asks for a word, or none
 * @property {string | null} confirming    the change that asks to be confirmed ("retire-3", "remove-2")
 * @property {{ name: string, password: string } | null} password  a first or new password, shown once
 */

/**
 * Names and schedules as a listing gives them; a part that could not be had is null, and the page
 * keeps what it shows.
 * @typedef {{ people: Map<number, string>, admins: number[] } | null} PeopleFile
 */

/**
 * @typedef {{ type: "language", words: Words }
 *   | { type: "prompt" }
 *   | { type: "sessions", sessions: boolean | null }
 *   | { type: "user", user: User }
 *   | { type: "start", user: User, tasks: Task[], history: Completion[], listed_at: number | null, waiting: Waiting[],
 *       people?: Map<number, string>, admins?: number[], schedules?: Map<number, Schedule>, settings?: TaskSetting[],
 *       approvals?: Approval[] }
 *   | { type: "leave", farewell: string }
 *   | { type: "listing", kind: Listing }
 *   | { type: "tasks", turn: number, result: import("./api.js").Outcome<Task[]> }
 *   | { type: "history", turn: number, result: import("./api.js").Outcome<Completion[]>, at: number, waiting: Waiting[] }
 *   | { type: "files", turn: number, people: PeopleFile, schedules: Map<number, Schedule> | null }
 *   | { type: "waiting", waiting: Waiting[] }
 *   | { type: "scope", scope: State["scope"] }
 *   | { type: "period", period: State["period"] }
 *   | { type: "status", text: string, tone?: Status["tone"], undo?: (() => void) | null }
 *   | { type: "chart_table" }
 *   | { type: "tab", tab: Tab }
 *   | { type: "more_history" }
 *   | { type: "others_open", open: boolean }
 *   | { type: "recent", recent: string[] }
 *   | { type: "press", key: string }
 *   | { type: "release", key: string }
 *   | { type: "household", turn: number, settings: TaskSetting[] | null, approvals: Approval[] | null, roster: User[] | null }
 *   | { type: "manage", manage: Partial<Manage> }} Action
 */

/** @type {Manage} */
const no_manage = Object.freeze({ editing: null, rejecting: null, confirming: null, password: null });

/** @type {Status} */
const no_status = Object.freeze({ text: "", tone: "info", undo: null });

/**
 * @param {{ words: Words, first_day: number, scope?: State["scope"], period?: State["period"], waiting?: Waiting[], recent?: string[] }} start
 * @returns {State}
 */
export function initial_state({ words, first_day, scope = "mine", period = "all", waiting = [], recent = [] }) {
    return {
        words,
        opened: false,
        user: null,
        sessions: null,
        tasks: [],
        history: [],
        people: new Map(),
        admins: [],
        schedules: new Map(),
        waiting,
        scope,
        period,
        first_day,
        turns: { tasks: 0, history: 0, files: 0, household: 0 },
        shown: { tasks: 0, history: 0, files: 0, household: 0 },
        busy: { tasks: false, history: false },
        unreachable: false,
        fresh: false,
        listed_at: null,
        status: no_status,
        login_prompt: null,
        chart_table: false,
        tab: "today",
        history_limit: history_page,
        others_open: false,
        recent,
        pressed: [],
        settings: new Map(),
        approvals: [],
        roster: [],
        manage: no_manage,
    };
}

/**
 * The next state. A listing that arrives after a later one was shown, or after the user left, is
 * dropped; so are names and schedules.
 * @param {State} state
 * @param {Action} action
 * @returns {State}
 */
export function reduce(state, action) {
    switch (action.type) {
    case "language":
        return { ...state, words: action.words };
    case "prompt":
        return { ...state, opened: true, login_prompt: { farewell: null } };
    case "sessions":
        return { ...state, sessions: action.sessions };
    case "user":
        // the same person as the service has them now (a role changed); another is a login's business
        if (state.user?.uid !== action.user.uid) return state;
        return { ...state, user: action.user, manage: state.user.role === action.user.role ? state.manage : no_manage };
    case "start":
        // what was listed last, said to be so until the service answers
        return {
            ...state, opened: true, user: action.user, tasks: action.tasks, history: action.history, listed_at: action.listed_at,
            fresh: false, people: action.people ?? new Map(), admins: action.admins ?? [], schedules: action.schedules ?? new Map(),
            waiting: action.waiting, status: no_status, settings: new Map((action.settings ?? []).map((s) => [s.tid, s])),
            approvals: action.approvals ?? [], roster: [], manage: no_manage,
        };
    case "leave":
        // nothing of the ledger stays for whoever comes next
        return {
            ...state, opened: true, user: null, tasks: [], history: [], people: new Map(), admins: [], schedules: new Map(),
            unreachable: false, status: no_status, login_prompt: { farewell: action.farewell }, tab: "today",
            history_limit: history_page, others_open: false, pressed: [], settings: new Map(), approvals: [], roster: [],
            manage: no_manage,
        };
    case "listing":
        return {
            ...state,
            turns: { ...state.turns, [action.kind]: state.turns[action.kind] + 1 },
            busy: action.kind === "files" || action.kind === "household" ? state.busy : { ...state.busy, [action.kind]: true },
        };
    case "tasks":
        if (action.turn <= state.shown.tasks || !state.user) return state;
        return {
            ...state, busy: { ...state.busy, tasks: action.turn !== state.turns.tasks }, shown: { ...state.shown, tasks: action.turn },
            tasks: action.result.value ?? state.tasks,
        };
    case "history": {
        if (action.turn <= state.shown.history || !state.user) return state;
        const { result } = action;
        return {
            ...state, busy: { ...state.busy, history: action.turn !== state.turns.history }, shown: { ...state.shown, history: action.turn },
            history: result.value ?? state.history,
            listed_at: result.ok ? action.at : state.listed_at,
            fresh: result.ok || state.fresh,
            unreachable: !result.ok && Boolean(result.unanswered),
            waiting: action.waiting,
        };
    }
    case "files":
        if (action.turn <= state.shown.files || !state.user) return state;
        return {
            ...state, shown: { ...state.shown, files: action.turn },
            people: action.people?.people ?? state.people,
            admins: action.people?.admins ?? state.admins,
            schedules: action.schedules ?? state.schedules,
        };
    case "household":
        if (action.turn <= state.shown.household || !state.user) return state;
        return {
            ...state, shown: { ...state.shown, household: action.turn },
            settings: action.settings ? new Map(action.settings.map((s) => [s.tid, s])) : state.settings,
            approvals: action.approvals ?? state.approvals,
            roster: action.roster ?? state.roster,
        };
    case "manage":
        return { ...state, manage: { ...state.manage, ...action.manage } };
    case "waiting":
        return { ...state, waiting: action.waiting };
    case "scope":
        return { ...state, scope: action.scope, history_limit: history_page };
    case "period":
        return { ...state, period: action.period };
    case "status":
        return { ...state, status: { text: action.text, tone: action.tone ?? "info", undo: action.undo ?? null } };
    case "chart_table":
        return { ...state, chart_table: !state.chart_table };
    case "tab":
        return action.tab === state.tab ? state : { ...state, tab: action.tab };
    case "more_history":
        return { ...state, history_limit: state.history_limit + history_page };
    case "others_open":
        return action.open === state.others_open ? state : { ...state, others_open: action.open };
    case "recent":
        return { ...state, recent: action.recent };
    case "press":
        return state.pressed.includes(action.key) ? state : { ...state, pressed: [...state.pressed, action.key] };
    case "release":
        return state.pressed.includes(action.key) ? { ...state, pressed: state.pressed.filter((key) => key !== action.key) } : state;
    default:
        return state;
    }
}

/**
 * The page's one store.
 * @param {State} initial
 */
export function create_state(initial) {
    let state = initial;
    /** @type {((state: State) => void)[]} */
    const listeners = [];
    return {
        /** @returns {State} */
        get: () => state,
        /** @param {Action} action */
        dispatch(action) {
            const next = reduce(state, action);
            if (next === state) return;
            state = next;
            for (const listener of listeners) listener(state);
        },
        /** @param {(state: State) => void} listener */
        subscribe(listener) {
            listeners.push(listener);
        },
    };
}

/** @typedef {ReturnType<typeof create_state>} Store */
