// Every view of the page, in the order they render: the frame first, since the chart measures the
// room that the shown app leaves it. A view is made once, with the store and the actions; it finds
// its elements, listens to them, and renders from each new state.
//
// A narrow screen shows one view at a time, chosen in the bar at its foot (views/nav.js): the page's
// sections name theirs in data-tab (today, board, history, rewards, manage), and the state's tab says
// which one shows.

import { add_view } from "./add.js";
import { board_view } from "./board.js";
import { chart_view } from "./chart.js";
import { frame_view } from "./frame.js";
import { history_view } from "./history.js";
import { login_view } from "./login.js";
import { manage_view } from "./manage.js";
import { nav_view } from "./nav.js";
import { notice_view } from "./notice.js";
import { rewards_view } from "./rewards.js";
import { status_view } from "./status.js";
import { summary_view } from "./summary.js";
import { tasks_view } from "./tasks.js";
import { today_view } from "./today.js";

/**
 * @typedef {object} PageContext
 * @property {import("../state.js").Store} store
 * @property {import("../actions.js").Actions} actions
 */
/**
 * @typedef {object} View
 * @property {(state: import("../state.js").State) => void} render
 */

/** @type {((page: PageContext) => View)[]} */
export const views = [
    frame_view, nav_view, login_view, notice_view, summary_view, today_view, tasks_view, rewards_view, board_view, chart_view,
    history_view, add_view, manage_view, status_view,
];
