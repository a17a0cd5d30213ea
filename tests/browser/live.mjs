// The page in a household's hands, with sessions on (TALLY_SESSIONS=on), in Debian's Chromium against
// the real service on a fresh demo database: a double tap stores one completion (two clicks 10 ms apart,
// again with 400 ms added to the reply, and with the list rebuilt while the reply is held), a reply
// that is lost is resent with the same key and stored once; two people in two browsers see each
// other's completions and a task that tally-admin adds without a reload and without polling, driven by
// the stream of changes, also after the service restarts; and a shared tablet keeps alice's completion
// through bob's session and stores it under alice, with her click time, when she logs in. The waits
// are for conditions; the latencies are measured and printed, not asserted (bench/ is for timing).
//
//   node tests/browser/live.mjs <tally> <tally-admin>
//   node tests/browser/live.mjs --mock      tests/browser/mock-server.mjs with sessions (no tally-admin,
//                                           no restart: the mock drops its streams instead)
//
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium, or no playwright-core: npm ci in the project's root).

import { existsSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import { join, resolve } from "node:path";

import {
    artifacts, base, check, demo_workdir, equal, finish, host, launcher, port, run_program, run_test, sleep, start_service, stepper,
    text_of, until, until_listening, wait_for_port,
} from "./harness.mjs";

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
// generous bounds for what the stream drives: the mechanism is asserted, the latency printed
const live_wait_ms = 15000;

async function start_mock_service(root) {
    const { start_mock } = await import("./mock-server.mjs");
    const server = await start_mock(root, port, host, { sessions: true });
    return {
        mock: server.mock,
        output: () => "(the mock service keeps no log)\n",
        exited: () => false,
        child: null,
        async stop() {
            server.closeAllConnections();
            await new Promise((done) => server.close(done));
        },
    };
}

// A request of the test's own with a session's cookie.
async function send(method, path, cookie, body) {
    const headers = { Cookie: cookie };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const response = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: response.status, text: await response.text() };
}

async function main() {
    const args = process.argv.slice(2);
    const mock = args.includes("--mock");
    const [tally, admin] = args.filter((a) => !a.startsWith("--"));
    if (!mock && (!tally || !admin)) {
        console.error("usage: node tests/browser/live.mjs <tally> <tally-admin>  |  node tests/browser/live.mjs --mock");
        return 1;
    }
    const launch = await launcher();
    if (!mock) for (const binary of [tally, admin]) if (!existsSync(binary)) throw new Error(`no such program: ${binary}`);
    if (!(await wait_for_port(false, 60000))) throw new Error(`${host}:${port} stayed in use for a minute`);

    const workdir = await demo_workdir(mock ? null : admin, async (dir, run) => run(admin, ["--db", "database/data.db", "publish-names"]));
    const start = () => (mock ? start_mock_service(workdir) : start_service(resolve(tally), workdir, { TALLY_SESSIONS: "on" }));
    let service = await start();
    const admin_run = (...command) => run_program(admin, ["--db", "database/data.db", ...command], workdir);
    const { step, passed } = stepper();
    let browser = null;
    let error = null;
    try {
        await until_listening(service);
        await mkdir(artifacts, { recursive: true });
        browser = await launch();
        const page_errors = [];
        // the service worker stays out of it: what is under test is the page and the service
        const pages_of = new Map();
        const new_context = async () => {
            const context = await browser.newContext({
                viewport: { width: 1280, height: 900 }, locale: "en-GB", timezoneId: "UTC", serviceWorkers: "block",
            });
            context.on("page", (p) => p.on("pageerror", (e) => page_errors.push(e.message)));
            return context;
        };
        // A page with a log of what it asked (requests) and what the stream told it (CDP's events), in
        // the order they happened.
        const open_page = async (context) => {
            const page = await context.newPage();
            page.setDefaultTimeout(5000);
            const log = [];
            page.on("request", (r) => log.push({ kind: "request", what: `${r.method()} ${new URL(r.url()).pathname}`, headers: r.headers() }));
            page.on("response", (r) => log.push({ kind: "response", what: `${r.status()} ${new URL(r.url()).pathname}` }));
            page.on("requestfailed", (r) => log.push({ kind: "failed", what: `${r.failure()?.errorText} ${new URL(r.url()).pathname}` }));
            const cdp = await context.newCDPSession(page);
            await cdp.send("Network.enable");
            cdp.on("Network.eventSourceMessageReceived", (e) => log.push({ kind: "event", what: e.eventName, data: e.data, at: Date.now() }));
            // the page's requests as the same channel tells them, so that their order among the events is the page's
            cdp.on("Network.requestWillBeSent", (e) => log.push({ kind: "asked", what: `${e.request.method} ${new URL(e.request.url).pathname}` }));
            cdp.on("Network.responseReceived", (e) => {
                if (new URL(e.response.url).pathname === "/events") log.push({ kind: "stream", what: `${e.response.status}`, at: Date.now() });
            });
            pages_of.set(page, log);
            return { page, log };
        };
        const log_in = async (page, name) => {
            await page.locator("#login-name").fill(name);
            await page.locator("#login-password").fill(`${name}-pass`);
            await page.locator("#login-submit").click();
            await text_of(page.locator("#who-name"), `${name} signed in`, name);
        };
        const cookie_of = async (context) => (await context.cookies()).map((c) => `${c.name}=${c.value}`).join("; ");
        const history_of = async (cookie) => JSON.parse((await send("GET", "/getHistory", cookie)).text).history ?? [];
        // a task's Complete button, on Today or among the other tasks (unfolded first)
        const complete_button = async (page, task) => {
            await until(`the row of ${task.name}`, async () => {
                const n = await page.locator(`#today-list li[data-tid="${task.tid}"], #task-list li[data-tid="${task.tid}"]`).count();
                const rows = await page.locator("#today-list li, #task-list li").count();
                const asked = (pages_of.get(page) ?? []).filter((e) => e.kind !== "event" && !e.what.includes("/scripts/") && !e.what.includes("/frontend/"))
                    .slice(-16).map((e) => `${e.kind} ${e.what}`).join(", ");
                return { ok: n > 0, seen: `no row among ${rows}; the status line says ${JSON.stringify(await page.locator("#status").textContent())}; ${asked}` };
            });
            if (await page.locator(`#task-list li[data-tid="${task.tid}"]`).count() > 0 &&
                await page.locator("#others-toggle").getAttribute("aria-expanded") === "false") {
                await page.locator("#others-toggle").click();
            }
            return page.locator(`#today-list li[data-tid="${task.tid}"] button, #task-list li[data-tid="${task.tid}"] button`).first();
        };
        const idle = async (page, task) => until("the button free again", async () => {
            const button = await complete_button(page, task);
            return { ok: await button.isEnabled(), seen: "still pressed" };
        });
        const posts = (log) => log.filter((e) => e.kind === "request" && e.what === "POST /completeTask");

        const alice_context = await new_context();
        const alice = await open_page(alice_context);
        await alice.page.goto(base + "/");
        await log_in(alice.page, "alice");
        const alice_cookie = await cookie_of(alice_context);
        const tasks = JSON.parse((await send("GET", "/getTasks", alice_cookie)).text).tasks.filter((t) => t.points > 0);
        check(tasks.length >= 3, "the demo database has too few tasks");
        const alice_uid = JSON.parse((await send("GET", "/session", alice_cookie)).text).uid;

        // Two clicks 10 ms apart, in the page: the second goes to the button of that key in the page
        // then, the one the first pressed or the one a rebuilt list put in its place, and must find it
        // disabled either way (a click on a disabled button does nothing).
        const double_tap = async (page, task) => {
            const button = await complete_button(page, task);
            await button.evaluate((first) => new Promise((done) => {
                first.click();
                setTimeout(() => {
                    const now = [...document.querySelectorAll("button[data-key]")].find((b) => b instanceof HTMLElement && b.dataset.key === first.dataset.key);
                    if (now instanceof HTMLElement) now.click();
                    done();
                }, 10);
            }));
        };

        await step("a double tap stores one completion, with a key made at the click", async () => {
            const task = tasks[0];
            const before = (await history_of(alice_cookie)).length;
            const sent = posts(alice.log).length;
            await double_tap(alice.page, task);
            await text_of(alice.page.locator("#status"), "the status line", `Recorded “${task.name}”: +${task.points}.`);
            await idle(alice.page, task);
            equal((await history_of(alice_cookie)).length, before + 1, "rows stored by a double tap");
            const requests = posts(alice.log).slice(sent);
            equal(requests.length, 1, "completions sent by a double tap");
            check(uuid.test(requests[0].headers["idempotency-key"] ?? ""), `the key ${requests[0].headers["idempotency-key"]}`);
        });

        await step("a double tap with 400 ms added to the reply stores one completion", async () => {
            const task = tasks[1];
            const before = (await history_of(alice_cookie)).length;
            const sent = posts(alice.log).length;
            await alice.page.route("**/completeTask", async (route) => {
                const response = await route.fetch();
                await sleep(400);
                await route.fulfill({ response });
            });
            try {
                await double_tap(alice.page, task);
                await text_of(alice.page.locator("#status"), "the status line", `Recorded “${task.name}”: +${task.points}.`);
                await idle(alice.page, task);
            } finally {
                await alice.page.unroute("**/completeTask");
            }
            equal((await history_of(alice_cookie)).length, before + 1, "rows stored by a slow double tap");
            equal(posts(alice.log).length - sent, 1, "completions sent by a slow double tap");
        });

        await step("the button stays disabled while the reply is held, also in a list rebuilt meanwhile", async () => {
            const task = tasks[2];
            const before = (await history_of(alice_cookie)).length;
            let release;
            const held = new Promise((done) => { release = done; });
            let arrived;
            const reached = new Promise((done) => { arrived = done; });
            let answered;
            const replied = new Promise((done) => { answered = done; });
            await alice.page.route("**/completeTask", async (route) => {
                const response = await route.fetch();
                arrived();
                await held;
                await route.fulfill({ response });
                answered();
            });
            try {
                await (await complete_button(alice.page, task)).click();
                await reached;
                // the listings read afresh rebuild every list while the completion's reply is held
                const listed = alice.page.waitForResponse((r) => new URL(r.url()).pathname === "/getHistory");
                await alice.page.locator("#refresh").click();
                await listed;
                const button = await complete_button(alice.page, task);
                check(await button.isDisabled(), "the rebuilt list's button is enabled while the reply is held");
                await button.click({ force: true });
            } finally {
                release();
            }
            await replied;
            await alice.page.unroute("**/completeTask");
            await idle(alice.page, task);
            equal((await history_of(alice_cookie)).length, before + 1, "rows stored");
        });

        await step("a reply that is lost is sent again with the same key, and stored once", async () => {
            const task = tasks[0];
            const before = (await history_of(alice_cookie)).length;
            const sent = posts(alice.log).length;
            let lost = false;
            await alice.page.route("**/completeTask", async (route) => {
                if (lost) return route.continue();
                lost = true;
                // the service stores it; the answer never reaches the page
                await route.fetch();
                await route.abort("connectionreset");
            });
            try {
                await (await complete_button(alice.page, task)).click();
                await text_of(alice.page.locator("#status"), "the queued message",
                    `Saved on this device: “${task.name}” goes to the service when it answers again.`);
                // the service answers again at once (the stream's next event, or the page's retry): the
                // completion goes again as it was
                await until("nothing waiting", async () => {
                    const waiting = await alice.page.evaluate(() => JSON.parse(localStorage.getItem("tally.outbox") ?? "[]").length);
                    return { ok: waiting === 0, seen: `${waiting} waiting` };
                }, live_wait_ms + 20000);
            } finally {
                await alice.page.unroute("**/completeTask");
            }
            const requests = posts(alice.log).slice(sent);
            equal(requests.length, 2, "requests for one completion whose reply was lost");
            equal(requests[1].headers["idempotency-key"], requests[0].headers["idempotency-key"], "the resend's key");
            equal((await history_of(alice_cookie)).length, before + 1, "rows stored");
        });

        const bob_context = await new_context();
        const bob = await open_page(bob_context);
        await bob.page.goto(base + "/");
        await log_in(bob.page, "bob");
        await bob.page.locator("label[for=scope-all]").click();
        // a reload would lose this
        for (const who of [alice, bob]) await who.page.evaluate(() => { window.still_the_same_page = true; });

        // Waits until the page shows what changed, then checks that nothing but the stream asked for
        // it: the first listing after the change came after a change event, and the page was not
        // reloaded. Gives the milliseconds from `since` to the page showing it.
        const shown_by_stream = async (who, since_index, since, what, probe, listing) => {
            try {
                await until(what, probe, live_wait_ms);
            } catch (failed) {
                const seen = who.log.slice(since_index).map((e) => `${e.kind} ${e.what}`).join(", ") + " / before: " + who.log.slice(0, since_index).filter((e) => e.kind !== "request" || !e.what.startsWith("GET /scripts")).map((e) => `${e.kind} ${e.what}`).join(", ");
                failed.message += `; since the change the page saw: ${seen || "nothing"}`;
                throw failed;
            }
            const shown_at = Date.now();
            const after = who.log.slice(since_index);
            const first_listing = after.findIndex((e) => e.kind === "asked" && e.what === listing);
            const first_event = after.findIndex((e) => e.kind === "event" && e.what === "change");
            check(first_event >= 0, `${what}: no change event on the stream`);
            check(first_listing > first_event, `${what}: ${listing} was asked before the stream said anything`);
            check(await who.page.evaluate(() => window.still_the_same_page === true), `${what}: the page was reloaded`);
            return shown_at - since;
        };
        const latencies = [];

        // the history's first line is alice's completion of the task made after `since`
        const newest_is = (page, task, since) => async () => {
            const first = page.locator("#history-list li").first();
            const [uid, tid, time] = [await first.getAttribute("data-uid"), await first.getAttribute("data-tid"),
                await first.locator("time").getAttribute("datetime").catch(() => null)];
            const ok = Number(uid) === alice_uid && Number(tid) === task.tid && time !== null && Date.parse(time) >= since - 1000;
            return { ok, seen: `the first line ${uid}/${tid} at ${time}` };
        };


        await step("a completion in alice's browser shows in bob's without a reload, driven by the stream", async () => {
            const task = tasks[1];
            const since_index = bob.log.length;
            const since = Date.now();
            await (await complete_button(alice.page, task)).click();
            await text_of(alice.page.locator("#status"), "alice's status line", `Recorded “${task.name}”: +${task.points}.`);
            const ms = await shown_by_stream(bob, since_index, since, "alice's completion in bob's history", newest_is(bob.page, task, since),
                "GET /getHistory");
            latencies.push(["completion to the other person's page", ms]);
            console.log(`# latency: alice's completion shown in bob's page ${ms} ms after her click`);
        });

        const task_shown = (page, name) => async () => {
            const names = await page.locator("#today-list .due-name, #task-list .task-name").allTextContents();
            return { ok: names.includes(name), seen: JSON.stringify(names) };
        };

        if (!mock) {
            await step("a task that tally-admin adds shows in both browsers without a reload", async () => {
                const alice_index = alice.log.length;
                const bob_index = bob.log.length;
                const since = Date.now();
                admin_run("add-task", "Feed the cat", "4");
                for (const [who, index, name] of [[alice, alice_index, "alice"], [bob, bob_index, "bob"]]) {
                    const ms = await shown_by_stream(who, index, since, `the new task in ${name}'s page`, task_shown(who.page, "Feed the cat"),
                        "GET /getTasks");
                    latencies.push([`tally-admin add-task to ${name}'s page`, ms]);
                    console.log(`# latency: tally-admin's task shown in ${name}'s page ${ms} ms after the command returned`);
                }
            });
        }

        await step(mock ? "streams that drop come back, and what changed meanwhile shows" : "after the service restarts both streams come back, and what changed while it was down shows", async () => {
            const streams_before = [alice, bob].map((who) => who.log.filter((e) => e.kind === "stream").length);
            if (mock) {
                service.mock.tasks.push({ tid: service.mock.tasks.length + 1, name: "Water the garden", points: 2 });
                service.mock.end_streams();
            } else {
                await service.stop();
                check(await wait_for_port(false, 5000), "the service still accepts after being stopped");
                // a change no stream can tell: the service is not there
                admin_run("add-task", "Water the garden", "2");
                service = await start();
                await until_listening(service);
            }
            for (const [who, name, before] of [[alice, "alice", streams_before[0]], [bob, "bob", streams_before[1]]]) {
                await until(`${name}'s stream back`, async () => {
                    const opened = who.log.filter((e) => e.kind === "stream" && e.what === "200").length;
                    return { ok: opened > before, seen: `${opened} streams opened` };
                }, live_wait_ms + 30000);
                await until(`the task added meanwhile in ${name}'s page`, task_shown(who.page, "Water the garden"), live_wait_ms);
                check(await who.page.evaluate(() => window.still_the_same_page !== false), `${name}'s page was reloaded`);
            }
            // and the stream carries changes again
            const since_index = bob.log.length;
            const since = Date.now();
            await (await complete_button(alice.page, tasks[2])).click();
            const ms = await shown_by_stream(bob, since_index, since, "a completion after the restart", newest_is(bob.page, tasks[2], since),
                "GET /getHistory");
            console.log(`# latency: a completion after the restart shown in bob's page ${ms} ms after the click`);
            await bob.page.screenshot({ path: join(artifacts, "live-bob.png"), animations: "disabled" });
        });

        await step("a shared tablet keeps alice's completion through bob's session and stores it under alice, at her click", async () => {
            const tablet_context = await new_context();
            const tablet = await open_page(tablet_context);
            const page = tablet.page;
            await page.goto(base + "/");
            await log_in(page, "alice");
            const task = tasks[0];
            // alice taps while the tablet cannot reach the service, and her session ends meanwhile
            const button = await complete_button(page, task);
            await tablet_context.setOffline(true);
            await button.click();
            await text_of(page.locator("#status"), "the queued message", `Saved on this device: “${task.name}” goes to the service when it answers again.`);
            const [entry] = await page.evaluate(() => JSON.parse(localStorage.getItem("tally.outbox")));
            equal([entry.uid, entry.by], [alice_uid, "alice"], "whose completion waits");
            if (mock) service.mock.end_sessions(alice_uid);
            else admin_run("end-sessions", "alice");
            await tablet_context.setOffline(false);
            // the page may find the session over by itself first: its stream, closed when the session
            // ended, comes back refused
            await page.locator("#notice-retry").click({ timeout: 2000 }).catch(() => {});
            await until("the login form", async () => ({ ok: await page.locator("#login-form").isVisible(), seen: "the app" }));
            const words = "1 completion by alice waits for alice to log in on this device.";
            await text_of(page.locator("#login-waiting"), "what the login form says of alice's completion", words);
            // the login form offers who logged in here lately
            await page.locator("#recent-list button", { hasText: "alice" }).click();
            equal(await page.locator("#login-name").inputValue(), "alice", "the name a tap on the recent name fills in");

            await page.locator("#login-name").fill("");
            const sent = posts(tablet.log).length;
            await log_in(page, "bob");
            await text_of(page.locator("#others-waiting"), "what bob's page says of alice's completion", words);
            // bob's page settles: its listings done, its stream open, and nothing of alice's sent
            await until("bob's listing", async () => ({ ok: (await page.locator("#history-list").getAttribute("aria-busy")) === "false", seen: "busy" }));
            await page.locator("#refresh").click();
            await until("bob's refresh", async () => ({ ok: (await page.locator("#history-list").getAttribute("aria-busy")) === "false", seen: "busy" }));
            equal(posts(tablet.log).length, sent, "completions sent under bob's session");
            equal(await page.evaluate(() => JSON.parse(localStorage.getItem("tally.outbox") ?? "[]").length), 1, "completions waiting on the tablet");
            await page.screenshot({ path: join(artifacts, "live-tablet-bob.png"), animations: "disabled" });
            await page.locator("#logout").click();
            await until("the login form", async () => ({ ok: await page.locator("#login-form").isVisible(), seen: "the app" }));
            equal(await page.locator("#recent-list button").allTextContents(), ["bob", "alice"], "the recent names, newest first");
            await page.setViewportSize({ width: 375, height: 812 });
            await page.screenshot({ path: join(artifacts, "live-tablet-login.png"), animations: "disabled" });
            await page.setViewportSize({ width: 1280, height: 900 });

            await log_in(page, "alice");
            const tablet_cookie = await cookie_of(tablet_context);
            await until("alice's completion stored", async () => {
                const stored = (await history_of(tablet_cookie)).filter((h) => h.uid === alice_uid && h.time === entry.time && h.tid === task.tid);
                const waiting = await page.evaluate(() => localStorage.getItem("tally.outbox"));
                return { ok: stored.length === 1, seen: `${stored.length} stored at ${entry.time}, waiting ${waiting}, sent ${tablet.log.filter((e) => e.kind === "request").slice(-12).map((e) => e.what).join(", ")}` };
            });
            await until("nothing waiting", async () => {
                const waiting = await page.evaluate(() => JSON.parse(localStorage.getItem("tally.outbox") ?? "[]").length);
                return { ok: waiting === 0, seen: `${waiting} waiting` };
            });
            check(await page.locator("#others-waiting").isHidden(), "the note of alice's completion stays");
            await tablet_context.close();
        });

        console.log(`# latencies (ms): ${latencies.map(([what, ms]) => `${what} ${ms}`).join("; ")}`);
        equal(page_errors, [], "errors thrown in the page");
    } catch (caught) {
        error = caught;
    }
    return finish({ error, browser, service, workdir, passed: passed() });
}

run_test(main);
