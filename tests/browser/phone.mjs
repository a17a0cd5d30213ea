// The page on a phone (375 x 812), with sessions on, in Debian's Chromium against the real service on a
// fresh demo database: in each of the five languages, light and dark, each view of the bar at the foot
// shows its main content on the first screen, no element is wider than its box or the screen, every
// visible text comes from the language's table (no English left where the table has its own words, no
// key shown as itself), and axe-core finds no violation. Screenshots of every view in
// tests/browser/artifacts/phone-<language>-<scheme>-<view>.png.
//
//   node tests/browser/phone.mjs <tally> <tally-admin>
//
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium, or no playwright-core or axe-core: npm ci in the project's root).

import { join } from "node:path";

import {
    accessible, artifacts, base, check, demo_with_sessions, equal, programs_and_browser, run_steps, run_test, submit_login, text_of,
    until,
} from "./harness.mjs";
import { languages } from "../../scripts/i18n.js";

const screen = { width: 375, height: 812 };
// what each view must show on its first screen: its heading and the first of its rows
const views = [
    ["today", "#today-title", "#today-list li"],
    ["board", "#board-title", "#board-list li"],
    ["history", "#history-title", "#history-list li"],
    ["rewards", "#shelf-title", "#shelf-list li"],
    ["manage", "#manage-title", "#manage-tasks li"],
];

// The English texts that a language's table words otherwise: seeing one of them in that language's
// page means a text that does not come from the table. Texts with slots are left out (they never
// show as they stand).
function english_only(code) {
    const english = languages.en;
    const table = languages[code];
    const texts = new Set();
    for (const [key, entry] of Object.entries(english)) {
        const forms = typeof entry === "string" ? [[entry, table[key]]]
            : Object.entries(entry).map(([category, form]) => [form, table[key]?.[category]]);
        for (const [form, theirs] of forms) if (!form.includes("{") && form !== theirs) texts.add(form.trim());
    }
    return texts;
}

// What a person sees that is wrong, as the page stands: elements wider than their box or the screen,
// texts not from the table, keys shown as themselves.
function faults_in_page({ width, foreign }) {
    const faults = [];
    const shown = (node) => {
        if (!(node instanceof HTMLElement) || node.closest(".visually-hidden, [hidden], svg")) return false;
        const box = node.getBoundingClientRect();
        return box.width > 1 && box.height > 1 && getComputedStyle(node).visibility !== "hidden";
    };
    const name = (node) => `${node.tagName.toLowerCase()}${node.id ? `#${node.id}` : ""}${node.className ? `.${String(node.className).split(" ").join(".")}` : ""}`;
    for (const node of document.querySelectorAll("body *")) {
        if (!shown(node)) continue;
        const style = getComputedStyle(node);
        const box = node.getBoundingClientRect();
        if (box.left < -0.5 || box.right > width + 0.5) faults.push(`${name(node)} reaches ${Math.round(box.left)}..${Math.round(box.right)} of ${width}`);
        // a box that scrolls its content on purpose (the chart) may be narrower than what it holds
        if (style.display !== "inline" && style.overflowX !== "auto" && node.tagName !== "SELECT" && node.scrollWidth > node.clientWidth + 1) {
            faults.push(`${name(node)} holds ${node.scrollWidth} px in ${node.clientWidth}: ${JSON.stringify(node.textContent.trim().slice(0, 40))}`);
        }
        const texts = [...node.childNodes].filter((c) => c.nodeType === Node.TEXT_NODE).map((c) => c.textContent.trim()).filter(Boolean);
        const label = node.getAttribute("aria-label");
        if (label) texts.push(label.trim());
        for (const text of texts) {
            if (foreign.includes(text)) faults.push(`${name(node)} says ${JSON.stringify(text)} in English`);
            if (/^[a-z]+\.[a-z_-]+$/.test(text)) faults.push(`${name(node)} shows the key ${JSON.stringify(text)}`);
        }
    }
    return faults;
}

async function main() {
    const ready = await programs_and_browser("phone.mjs");
    if (!ready) return 1;
    const { tally, admin, launch } = ready;
    const { workdir, service } = await demo_with_sessions(tally, admin);
    return run_steps({ service, workdir, launch }, async ({ browser, step }) => {
        const page_errors = [];
        for (const code of Object.keys(languages)) {
            for (const scheme of ["light", "dark"]) {
                await step(`${code}, ${scheme}: each view fits its main content in the first screen, nothing sticks out, every text is the table's`, async () => {
                    const context = await browser.newContext({ viewport: screen, locale: code, timezoneId: "UTC", colorScheme: scheme, serviceWorkers: "block" });
                    try {
                        const page = await context.newPage();
                        page.setDefaultTimeout(5000);
                        page.on("pageerror", (e) => page_errors.push(`${code}: ${e.message}`));
                        await page.goto(base + "/");
                        await submit_login(page, "alice", "alice-pass");
                        await text_of(page.locator("#who-name"), "alice signed in", "alice");
                        equal(await page.evaluate(() => document.documentElement.lang.split("-")[0]), code, "the page's language");
                        const foreign = [...english_only(code)];
                        for (const [view, heading, row] of views) {
                            await page.locator(`#tabs [data-tab-for="${view}"]`).click();
                            // the view's rows come from the service: wait for them, then for the page to settle
                            await until(`the ${view} view's rows`, async () => ({ ok: await page.locator(row).count() > 0, seen: "no rows" }));
                            await until("the listings done", async () => ({
                                ok: (await page.locator("#history-list").getAttribute("aria-busy")) === "false", seen: "busy",
                            }));
                            const foot = (await page.locator("#tabs").boundingBox()).y;
                            for (const selector of [heading, row]) {
                                const box = await page.locator(selector).first().boundingBox();
                                check(box && box.y >= 0 && box.y + box.height <= foot,
                                    `${view}: ${selector} is not on the first screen (${JSON.stringify(box)}, the bar at ${foot})`);
                            }
                            const faults = await page.evaluate(faults_in_page, { width: screen.width, foreign });
                            check(faults.length === 0, `${view}:\n  ${faults.slice(0, 12).join("\n  ")}`);
                            await page.screenshot({ path: join(artifacts, `phone-${code}-${scheme}-${view}.png`), animations: "disabled" });
                            await accessible(page, `${code} ${scheme} ${view}`);
                        }
                        if (code === "en" && scheme === "light") {
                            // everyone's history: the first 20 lines, then 20 more on request
                            await page.locator(`#tabs [data-tab-for="history"]`).click();
                            await page.locator("label[for=scope-all]").click();
                            await until("20 lines", async () => {
                                const n = await page.locator("#history-list li").count();
                                return { ok: n === 20, seen: `${n} lines` };
                            });
                            await page.locator("#history-more").click();
                            await until("more lines", async () => {
                                const n = await page.locator("#history-list li").count();
                                return { ok: n > 20, seen: `${n} lines` };
                            });
                        }
                        // the login form too, once alice has logged out
                        await page.locator("#logout").click();
                        await until("the login form", async () => ({ ok: await page.locator("#login-form").isVisible(), seen: "the app" }));
                        const faults = await page.evaluate(faults_in_page, { width: screen.width, foreign });
                        check(faults.length === 0, `the login form:\n  ${faults.slice(0, 12).join("\n  ")}`);
                        await accessible(page, `${code} ${scheme} login`);
                    } finally {
                        await context.close();
                    }
                });
            }
        }
        equal(page_errors, [], "errors thrown in the page");
    });
}

run_test(main);
