// The front end with sessions on (TALLY_SESSIONS=on), driven in Debian's Chromium against the real
// service on a fresh demo database: nothing of the ledger without a session; a login that holds across
// a closed tab and a reload, in a cookie that no script can read; a member who sees no Manage view and
// whose forged requests the service refuses; guessing slowed down; a session ended from outside that
// takes the page back to the login form; and logging out, after which the session is gone on the
// service and the back button shows nothing of the ledger. Screenshots in tests/browser/artifacts/.
//
//   node tests/browser/sessions.mjs <tally> <tally-admin>
//
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium, or no playwright-core: npm ci in the project's root).

import { join } from "node:path";

import {
    artifacts, base, check, demo_with_sessions, equal, programs_and_browser, run_program, run_steps, run_test, submit_login, text_of,
    until,
} from "./harness.mjs";

const day = 24 * 60 * 60;

// A request of the test's own, with `cookie` (a "name=value" pair) when given.
async function send(method, path, { cookie, body, type = "application/json" } = {}) {
    const headers = {};
    if (cookie) headers.Cookie = cookie;
    if (body !== undefined) headers["Content-Type"] = type;
    const response = await fetch(base + path, { method, headers, body });
    return { status: response.status, text: await response.text(), headers: response.headers };
}

async function main() {
    const ready = await programs_and_browser("sessions.mjs", { axe: false });
    if (!ready) return 1;
    const { tally, admin, launch } = ready;
    const { workdir, service } = await demo_with_sessions(tally, admin);
    return run_steps({ service, workdir, launch }, async ({ browser, step }) => {
        const page_errors = [];
        const new_context = async () => {
            const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-GB", timezoneId: "UTC" });
            context.on("page", (p) => p.on("pageerror", (error) => page_errors.push(error.message)));
            return context;
        };
        const log_in = async (page, name, password) => {
            await submit_login(page, name, password);
        };
        const visible = (page, selector) => page.locator(selector).isVisible();
        const shown = (page, selector, what) => until(what, async () => ({ ok: await visible(page, selector), seen: `${selector} hidden` }));

        const alice_context = await new_context();
        let page = await alice_context.newPage();
        page.setDefaultTimeout(5000);

        await step("the page opens on the login form, and nothing of the ledger is served without a session", async () => {
            await page.goto(base + "/");
            await shown(page, "#login-form", "the login form");
            check(!(await visible(page, "#app-view")), "the app is shown before a login");
            for (const path of ["/getTasks", "/getHistory", "/session", "/scripts/people.json"]) {
                const got = await send("GET", path);
                equal(got.status, 401, `status of GET ${path} without a session`);
                check(got.text.includes('"no-session"'), `GET ${path} says why: ${got.text}`);
            }
            equal((await send("GET", "/scripts/app.js")).status, 200, "the page's script is open");
            await page.screenshot({ path: join(artifacts, "sessions-login.png"), animations: "disabled" });
        });

        let alice_cookie = "";
        await step("alice logs in: an HttpOnly, SameSite=Strict cookie for four weeks, which no script can read", async () => {
            await log_in(page, "alice", "alice-pass");
            await text_of(page.locator("#who-name"), "signed-in name", "alice");
            const cookies = await alice_context.cookies();
            // the session's, and the device's that keeps guesses elsewhere from holding alice's logins here
            equal(cookies.map((c) => [c.name, c.httpOnly, c.sameSite, c.path, c.secure]),
                [["tally-session", true, "Strict", "/", false], ["tally-device", true, "Strict", "/", false]],
                "the cookies the browser keeps");
            const lifetime = cookies[0].expires - Date.now() / 1000;
            check(lifetime > 27 * day && lifetime <= 28 * day + 60, `the cookie lives ${lifetime / day} days`);
            const device_lifetime = cookies[1].expires - Date.now() / 1000;
            check(device_lifetime > 399 * day && device_lifetime <= 400 * day + 60, `the device cookie lives ${device_lifetime / day} days`);
            check(/^[A-Za-z0-9_-]{43}$/.test(cookies[0].value), `the token ${cookies[0].value}`);
            alice_cookie = `${cookies[0].name}=${cookies[0].value}`;
            equal(await page.evaluate(() => document.cookie), "", "document.cookie");
            await shown(page, "#manage-card", "an admin's Manage view");
            check(!(await visible(page, "#add-card")), "the open service's add form is shown beside Manage");
            await until("the tasks", async () => {
                const n = await page.locator("#today-list li, #task-list li").count();
                return { ok: n > 0, seen: `${n} tasks` };
            });
        });

        await step("a closed tab, a new one and a reload find alice logged in without her password", async () => {
            await page.close();
            page = await alice_context.newPage();
            page.setDefaultTimeout(5000);
            await page.goto(base + "/");
            await text_of(page.locator("#who-name"), "signed-in name in a new tab", "alice");
            check(!(await visible(page, "#login-view")), "the new tab asks for a login");
            await page.reload();
            await text_of(page.locator("#who-name"), "signed-in name after a reload", "alice");
            // the names file is hers to read now
            equal(await page.evaluate(async () => (await fetch("/scripts/people.json")).status), 200, "people.json with a session");
        });

        const bob_context = await new_context();
        const bob = await bob_context.newPage();
        bob.setDefaultTimeout(5000);
        await step("bob, a member, sees no Manage view, and the service refuses what the page would not send", async () => {
            await bob.goto(base + "/");
            await log_in(bob, "bob", "bob-pass");
            await text_of(bob.locator("#who-name"), "bob signed in", "bob");
            check(!(await visible(bob, "#add-card")), "a member sees the add form");
            check(!(await visible(bob, "#manage-card")), "a member sees the Manage view");
            await until("bob's tasks", async () => {
                const n = await bob.locator("#today-list li, #task-list li").count();
                return { ok: n > 0, seen: `${n} tasks` };
            });
            const before = JSON.parse((await send("GET", "/getHistory", { cookie: alice_cookie })).text).history ?? [];
            const tasks = JSON.parse((await send("GET", "/getTasks", { cookie: alice_cookie })).text).tasks;
            const task = tasks.find((t) => t.points > 0);
            const alice_uid = JSON.parse((await send("GET", "/session", { cookie: alice_cookie })).text).uid;
            const forged = await bob.evaluate(async ({ task, alice_uid }) => {
                const post = async (path, body, type = "application/json") => {
                    const r = await fetch(path, { method: "POST", headers: { "Content-Type": type }, body });
                    return [r.status, (await r.json()).error];
                };
                const me = await (await fetch("/session")).json();
                const time = new Date().toISOString();
                return [
                    await post("/completeTask", JSON.stringify({ uid: alice_uid, tid: task.tid, time, pointsGained: task.points })),
                    await post("/completeTask", JSON.stringify({ uid: me.uid, tid: task.tid, time, pointsGained: 1000 })),
                    await post("/completeTask", JSON.stringify({ uid: me.uid, tid: 999999, time, pointsGained: task.points })),
                    await post("/addTask", JSON.stringify({ name: "Bob's own", points: 100 })),
                    await post("/completeTask", `uid=${me.uid}&tid=${task.tid}`, "application/x-www-form-urlencoded"),
                ];
            }, { task, alice_uid });
            equal(forged, [[403, "not-yours"], [403, "wrong-points"], [403, "unknown-task"], [403, "admins-only"], [415, "not-json"]],
                "what the service answered");
            const after = JSON.parse((await send("GET", "/getHistory", { cookie: alice_cookie })).text).history ?? [];
            equal(after.length, before.length, "completions stored by the forged requests");
            // what the page itself sends is accepted
            if (await bob.locator(`#task-list li[data-tid="${task.tid}"]`).count() > 0) await bob.locator("#others-toggle").click();
            await bob.locator(`#today-list li[data-tid="${task.tid}"] button, #task-list li[data-tid="${task.tid}"] button`).first().click();
            await until("bob's completion stored", async () => {
                const now = JSON.parse((await send("GET", "/getHistory", { cookie: alice_cookie })).text).history ?? [];
                return { ok: now.length === before.length + 1, seen: `${now.length - before.length} new` };
            });
            await bob.screenshot({ path: join(artifacts, "sessions-member.png"), fullPage: true, animations: "disabled" });
            await bob.setViewportSize({ width: 390, height: 844 });
            const overflow = await bob.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
            check(overflow <= 0, `the page is ${overflow}px wider than a phone's screen`);
            await bob.screenshot({ path: join(artifacts, "sessions-member-phone.png"), fullPage: true, animations: "disabled" });
            await bob.emulateMedia({ colorScheme: "dark" });
            await bob.screenshot({ path: join(artifacts, "sessions-member-dark.png"), fullPage: true, animations: "disabled" });
            await bob.emulateMedia({ colorScheme: "light" });
            await bob.setViewportSize({ width: 1280, height: 900 });
        });

        await step("a session ended from outside takes the page back to the login form, with a plain message", async () => {
            run_program(admin, ["--db", "database/data.db", "end-sessions", "bob"], workdir);
            // the page may learn it first by itself, when its stream of changes asks whose session it is
            await bob.locator("#refresh").click({ timeout: 1000 }).catch(() => {});
            await text_of(bob.locator("#login-message"), "message after the session ended", "Your session has ended. Log in again to go on.");
            check(await visible(bob, "#login-form"), "no login form");
            equal(await bob.locator("#today-list li, #task-list li, #history-list li").count(), 0, "ledger rows left in the page");
            equal((await bob_context.cookies()).map((c) => c.name), ["tally-device"], "the session's cookie dropped, the device's kept");
        });

        await step("guessing at carol's password is slowed down, and the page says for how long", async () => {
            for (let i = 0; i < 6; ++i) {
                const got = await send("POST", "/login", { body: JSON.stringify({ name: "carol", password: `guess ${i}` }) });
                equal(got.status, 404, `guess ${i}`);
            }
            await log_in(bob, "carol", "carol-pass");
            await until("the throttle's message", async () => {
                const text = await bob.locator("#login-message").textContent();
                return { ok: /^Too many wrong tries for this name\. Try again in \d+ seconds?\.$/.test(text), seen: text };
            });
            check(!(await visible(bob, "#app-view")), "logged in while the name must wait");
        });

        await step("logging out ends the session on the service, and the back button shows nothing of the ledger", async () => {
            await page.locator("#logout").click();
            await text_of(page.locator("#login-message"), "logout message", "You have logged out.");
            equal((await alice_context.cookies()).map((c) => c.name), ["tally-device"], "cookies after logging out: the device's only");
            equal((await send("GET", "/getTasks", { cookie: alice_cookie })).status, 401, "the old cookie replayed");
            await page.goBack();
            check(!(await page.locator("body").textContent()).includes("alice-pass"), "a password in the page");
            await page.goForward();
            await shown(page, "#login-form", "the login form after going back and forward");
            for (const selector of ["#app-view", "#who"]) check(!(await visible(page, selector)), `${selector} is shown`);
            equal(await page.locator("#today-list li, #task-list li, #history-list li, #board-list li").count(), 0, "ledger rows in the page");
            equal(await page.locator("#stat-mine").textContent(), "0", "alice's points in the page");
            equal(await page.locator("#who-name").textContent(), "", "alice's name in the page");
            await page.emulateMedia({ colorScheme: "dark" });
            await page.screenshot({ path: join(artifacts, "sessions-logged-out-dark.png"), animations: "disabled" });
        });

        equal(page_errors, [], "errors thrown in the page");
    });
}

run_test(main);
