// The front end's end-to-end test: Debian's Chromium, driven headless through playwright-core, uses the
// page against the real service on a fresh demo database, the way a person would: a wrong password,
// logging in, adding a task, completing it, finding it in the history and the totals, names published
// in people.json, taking a completion back in one tab while a second tab still shows it, switching the
// period, downloading the CSV, the web app manifest; then the daily loop: Today with an overdue task,
// completing from it with the Undo beside the status line, rewards on their shelf redeemed and taken
// back, the weekly chart and its table, completions made offline that survive a reload and are stored
// once each (also one whose reply was lost), German and back, the phone width and dark mode, with
// axe-core finding no violation on any of these views; logging out, and the service going away. It
// leaves screenshots in tests/browser/artifacts/.
//
//   node tests/browser/run.mjs <tally> <tally-admin>     the real service, in a temporary directory
//   node tests/browser/run.mjs --mock                    tests/browser/mock-server.mjs instead
//
// Exit status: 0 passed, 1 failed (the failing step and the service's output are printed), 77 skipped
// because Chromium (PATH or $CHROMIUM) or playwright-core (npm ci in the project's root) is missing.
// The service's port is fixed, so the test waits for 127.0.0.1:8080 to be free before it starts one.

import { existsSync } from "node:fs";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";

import {
    accessible, artifacts, axe_source, base, check, demo_workdir, equal, finish, host, launcher, port, repo, run_test, skip,
    start_service, stepper, submit_login, text_of, until, until_listening, wait_for_port,
} from "./harness.mjs";

async function start_mock_service(root) {
    const { start_mock } = await import("./mock-server.mjs");
    const server = await start_mock(root, port, host);
    let stopped = false;
    return {
        output: () => "(the mock service keeps no log)\n",
        exited: () => stopped,
        child: null,
        async stop() {
            if (stopped) return;
            stopped = true;
            server.closeAllConnections();
            await new Promise((done) => server.close(done));
        },
    };
}

// A fresh working directory as the service expects it beside itself: the front end's two folders and
// a demo database, with one trigger added so that the store refuses one task name (the 304 path).
function make_workdir(admin) {
    return demo_workdir(admin, async (dir, run) => {
        // a demo that publishes the names and schedules writes them here; the test wants to start
        // without them, and without the demo's history, so that it knows every completion it counts
        await rm(join(dir, "scripts", "people.json"), { force: true });
        await rm(join(dir, "scripts", "schedule.json"), { force: true });
        run("sqlite3", ["database/data.db",
            "DELETE FROM history; DELETE FROM schedules; DELETE FROM activities WHERE points < 0; " +
            "CREATE TRIGGER refuse_task BEFORE INSERT ON activities WHEN NEW.name = 'Refused' " +
            "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"]);
    });
}

// ---- checks

async function api(method, path, body) {
    const response = await fetch(base + path, {
        method,
        headers: body === undefined ? {} : { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (response.status !== 200) throw new Error(`${method} ${path} answered ${response.status}: ${text}`);
    return JSON.parse(text);
}

// The width and height in a PNG's header (its IHDR chunk), or null for bytes that are not a PNG.
function png_size(bytes) {
    const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    if (bytes.length < 24 || !signature.every((b, i) => bytes[i] === b) || bytes.toString("latin1", 12, 16) !== "IHDR") return null;
    return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

async function visible(locator) {
    return locator.isVisible();
}

// ---- the run

async function main() {
    const args = process.argv.slice(2);
    const mock = args.includes("--mock");
    const [tally, admin] = args.filter((a) => !a.startsWith("--"));
    if (!mock && (!tally || !admin)) {
        console.error("usage: node tests/browser/run.mjs <tally> <tally-admin>  |  node tests/browser/run.mjs --mock");
        return 1;
    }

    const launch = await launcher();
    if (!existsSync(axe_source)) skip("axe-core is not installed: run npm ci in the project's root");
    if (!mock) {
        for (const binary of [tally, admin]) {
            if (!existsSync(binary)) throw new Error(`no such program: ${binary}`);
        }
    }

    if (!(await wait_for_port(false, 60000))) {
        throw new Error(`${host}:${port} stayed in use for a minute: another service holds the port`);
    }

    const workdir = await make_workdir(mock ? null : admin);
    const service = mock ? await start_mock_service(workdir) : start_service(resolve(tally), workdir);
    let browser = null;
    let page = null;
    const { step, passed } = stepper();
    let error = null;
    try {
        await until_listening(service);
        await mkdir(artifacts, { recursive: true });
        browser = await launch();
        const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "en-GB", timezoneId: "UTC" });
        page = await context.newPage();
        page.setDefaultTimeout(5000);
        const page_errors = [];
        page.on("pageerror", (error) => page_errors.push(error.message));
        const sent = [];
        page.on("request", (request) => sent.push(`${request.method()} ${new URL(request.url()).pathname}`));
        // without sessions the page asks for no stream and sends no key
        const keyed = [];
        page.on("request", (request) => {
            if (request.headers()["idempotency-key"] !== undefined) keyed.push(`${request.method()} ${new URL(request.url()).pathname}`);
        });
        const served = new Map();
        page.on("response", (response) => served.set(new URL(response.url()).pathname, response));

        const $ = (selector) => page.locator(selector);
        const message = (id) => $(`#${id}`);
        // a task is on Today or among the other tasks, which are folded until asked for
        const task_row = (tid) => $(`#today-list li[data-tid="${tid}"], #task-list li[data-tid="${tid}"]`);
        const last_done = (tid) => task_row(tid).locator(".task-last, .due-last");
        const open_others = async () => {
            const toggle = $("#others-toggle");
            if (await toggle.isVisible() && await toggle.getAttribute("aria-expanded") === "false") await toggle.click();
        };
        const complete = async (task) => {
            await open_others();
            await task_row(task.tid).getByRole("button", { name: `Complete ${task.name}` }).click();
        };

        // Others' completions, put in through the service as another browser would: one dated long ago
        // and one whose time text is no date at all, which the page must list after every dated entry.
        const bob = await api("POST", "/login", { name: "bob", password: "bob-pass" });
        const first_task = ((await api("GET", "/getTasks")).tasks ?? [])[0];
        check(first_task, "the demo database has no task");
        for (const time of ["2024-05-01T18:30:00.000Z", "yesterday"]) {
            await api("POST", "/completeTask", { uid: bob.uid, tid: first_task.tid, time, pointsGained: 10 });
        }

        let alice = null;
        const added_name = `Water the <b>plants</b> & "ferns"`;
        let added = null;

        await step("the page renders, loads its module and stylesheet, and asks for a login", async () => {
            const response = await page.goto(base + "/");
            equal(response.status(), 200, "status of GET /");
            equal(response.headers()["content-type"], "text/html; charset=utf-8", "Content-Type of GET /");
            // the page holds no template action, so rendering must give back the file byte for byte
            check((await response.body()).equals(await readFile(join(repo, "frontend", "index.html"))),
                "GET / is not frontend/index.html as it stands");
            await until("the login form", async () => ({ ok: await visible($("#login-form")), seen: "no visible form" }));
            check(!(await visible($("#app-view"))), "the app is shown before a login");
            for (const [path, type] of [["/scripts/app.js", "javascript"], ["/frontend/style.css", "text/css"]]) {
                const got = served.get(path);
                check(got && got.status() === 200, `${path} was not served`);
                check((got.headers()["content-type"] ?? "").includes(type), `${path} came as ${got.headers()["content-type"]}`);
            }
            await accessible(page, "the login form");
            await until("focus in the name field", async () => {
                const id = await page.evaluate(() => document.activeElement?.id);
                return { ok: id === "login-name", seen: `focus on #${id}` };
            });
        });

        await step("a wrong password is refused with its message", async () => {
            await submit_login(page, "alice", "not-alices-password");
            await text_of(message("login-message"), "login message", "Wrong name or password.");
            check(!(await visible($("#app-view"))), "the app opened after a wrong password");
        });

        await step("alice logs in from the keyboard", async () => {
            await $("#login-name").fill("");
            await $("#login-name").focus();
            await page.keyboard.type("alice");
            await page.keyboard.press("Tab");
            await page.keyboard.type("alice-pass");
            await page.keyboard.press("Enter");
            await text_of($("#who-name"), "signed-in name", "alice");
            check(!(await visible($("#login-view"))), "the login form is still shown");
            const stored = await page.evaluate(() => JSON.parse(sessionStorage.getItem("tally.user")));
            check(stored && stored.name === "alice" && Number.isInteger(stored.uid), `stored user ${JSON.stringify(stored)}`);
            alice = stored;
        });

        await step("the catalogue lists every task of the service, in its order", async () => {
            const want = (await api("GET", "/getTasks")).tasks ?? [];
            check(want.length > 0, "the demo database has no task");
            await until("the task list", async () => {
                const names = await $("#task-list .task-name").allTextContents();
                return { ok: JSON.stringify(names) === JSON.stringify(want.map((t) => t.name)), seen: JSON.stringify(names) };
            });
            const first = task_row(want[0].tid);
            await text_of(first.locator(".task-points"), "points of the first task", want[0].points === 1 ? "1 point" : `${want[0].points} points`);
        });

        await step("points that are not a whole number are caught in the page, before any request", async () => {
            const before = sent.filter((r) => r === "POST /addTask").length;
            for (const [points, words] of [["2.5", "Points must be a whole number."], ["", "Enter the task's points."],
                ["12345678901234567890", "That number of points is too large."]]) {
                await $("#add-name").fill("Sweep the porch");
                await $("#add-points").fill(points);
                await $("#add-submit").click();
                await text_of(message("status"), `message for points ${JSON.stringify(points)}`, words);
                equal(await $("#add-points").getAttribute("aria-invalid"), "true", "aria-invalid on the points field");
            }
            equal(sent.filter((r) => r === "POST /addTask").length, before, "add requests sent for invalid points");
        });

        await step("a new task is added, stored, and shown as text", async () => {
            await $("#add-name").fill(added_name);
            await $("#add-points").fill(" 7 ");
            await $("#add-points").press("Enter");
            await text_of(message("status"), "add message", `Added “${added_name}” (7 points).`);
            const tasks = (await api("GET", "/getTasks")).tasks;
            const matching = tasks.filter((t) => t.name === added_name);
            equal(matching.map((t) => t.points), [7], "the stored task's points");
            added = matching[0];
            // markup in a name must come out as the same characters, not as elements
            await text_of(task_row(added.tid).locator(".task-name"), "the added task's name", added_name);
            equal(await task_row(added.tid).locator("b").count(), 0, "elements made from the task's name");
            equal(await $("#add-name").inputValue(), "", "the name field after adding");
        });

        let mine_before = 0;
        await step("completing the task records alice, the task, the browser's time and its points", async () => {
            mine_before = Number(await $("#stat-mine").textContent());
            const started = Date.now();
            await complete(added);
            await text_of(message("status"), "completion message", `Recorded “${added_name}”: +7.`);
            const history = (await api("GET", "/getHistory")).history ?? [];
            const entries = history.filter((h) => h.tid === added.tid);
            equal(entries.length, 1, "history entries for the new task");
            const [entry] = entries;
            equal([entry.uid, entry.pointsGained], [alice.uid, 7], "uid and points of the entry");
            check(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(entry.time), `time ${entry.time} is not an ISO 8601 UTC text`);
            const at = Date.parse(entry.time);
            check(at >= started - 60000 && at <= Date.now() + 60000, `time ${entry.time} is not the browser's clock`);
        });

        await step("the completion heads alice's own history, in her locale, and raises her total", async () => {
            const history = (await api("GET", "/getHistory")).history ?? [];
            const entry = history.find((h) => h.tid === added.tid);
            const first = $("#history-list li").first();
            await text_of(first.locator(".entry-task"), "first entry's task", added_name);
            await text_of(first.locator(".entry-points"), "first entry's points", "+7");
            await text_of(first.locator(".entry-user"), "first entry's user", "alice");
            // under the day's heading, the time of day
            const shown_time = await page.evaluate((t) => new Date(t).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" }), entry.time);
            await text_of(first.locator(".entry-time"), "first entry's time", shown_time);
            await text_of($("#history-list .day-head").first(), "the first day's heading", "Today");
            const own = history.filter((h) => h.uid === alice.uid);
            equal(await $("#history-list li").count(), own.length, "entries in alice's view");
            const total = own.reduce((sum, h) => sum + h.pointsGained, 0);
            await text_of($("#stat-mine"), "your points", String(total));
            equal(total - mine_before, 7, "rise of alice's total");
            await text_of($("#stat-count"), "your completions", String(own.length));
        });

        await step("everyone's history: all entries, newest first, others by uid; the leaderboard agrees", async () => {
            await $("label[for=scope-all]").click();
            const history = (await api("GET", "/getHistory")).history ?? [];
            await until("entries in everyone's view", async () => {
                const n = await $("#history-list li").count();
                return { ok: n === history.length, seen: `${n} of ${history.length}` };
            });
            const times = await $("#history-list time").evaluateAll((nodes) => nodes.map((n) => Date.parse(n.getAttribute("datetime"))));
            const dated = times.filter((t) => !Number.isNaN(t));
            check(dated.every((t, i) => i === 0 || dated[i - 1] >= t), `times out of order: ${times}`);
            check(times.slice(0, dated.length).every((t) => !Number.isNaN(t)), "an undated entry before a dated one");
            check(Number.isNaN(times.at(-1)), "the entry with time \"yesterday\" is not last");
            equal(await $("#history-list .entry-time").last().textContent(), "yesterday", "an undated entry's time text");
            // no people.json yet: the page asked for it, got a 404, and says nothing about it
            equal(await $(`#history-list li[data-uid="${bob.uid}"] .entry-user`).allTextContents(),
                [`User ${bob.uid}`, `User ${bob.uid}`], "labels of bob's entries");
            equal(served.get("/scripts/people.json")?.status(), 404, "the answer to the page's request for people.json");
            check(await $("#status-bar").getAttribute("data-tone") !== "error", "an error in the status line");
            const sums = new Map();
            for (const h of history) sums.set(h.uid, (sums.get(h.uid) ?? 0) + h.pointsGained);
            const mine = $("#board-list li.me");
            await text_of(mine.locator(".place-points"), "alice's leaderboard points", `${sums.get(alice.uid)} earned`);
            await text_of(mine.locator(".place-spend"), "alice's points to spend beside them", `${sums.get(alice.uid)} to spend`);
            const best = Math.max(...sums.values());
            await text_of($("#board-list li").first().locator(".place-points"), "the leader's points", `${best} earned`);
            await text_of($("#stat-group"), "group points", String([...sums.values()].reduce((a, b) => a + b, 0)));
        });

        await step("the main screen fits a desktop and a phone (screenshots in tests/browser/artifacts)", async () => {
            await page.screenshot({ path: join(artifacts, "main.png"), fullPage: true, animations: "disabled" });
            await page.setViewportSize({ width: 390, height: 844 });
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
            check(overflow <= 0, `the page is ${overflow}px wider than a phone's screen`);
            await page.screenshot({ path: join(artifacts, "main-phone.png"), fullPage: true, animations: "disabled" });
            await page.setViewportSize({ width: 1280, height: 900 });
        });

        // Names, as tally-admin publishes them; markup in a name must stay text, and entries that are
        // not well-formed are skipped without costing the good ones.
        const bob_name = "Bob <i>the</i> Builder";
        const people_file = join(workdir, "scripts", "people.json");
        await step("names published in people.json replace User <uid> after a refresh", async () => {
            await writeFile(people_file, JSON.stringify({
                generated: "by the test",
                people: [{ uid: alice.uid, name: "alice" }, { uid: bob.uid, name: bob_name, extra: true }, { uid: "7", name: "x" }, null],
            }));
            await $("#refresh").click();
            await until("bob's name in the history", async () => {
                const names = await $(`#history-list li[data-uid="${bob.uid}"] .entry-user`).allTextContents();
                return { ok: JSON.stringify(names) === JSON.stringify([bob_name, bob_name]), seen: JSON.stringify(names) };
            });
            await text_of($(`#board-list li[data-uid="${bob.uid}"] .place-name`), "bob on the leaderboard", bob_name);
            const last = (await last_done(first_task.tid).textContent()) ?? "";
            check(/^Last done on .*2024, by Bob <i>the<\/i> Builder$/.test(last), `last done of the first task: ${JSON.stringify(last)}`);
            await text_of(last_done(added.tid), "last done of alice's task", "Last done today, by alice");
            equal(await $("#main i").count(), 0, "elements made from a published name");
        });

        // Two tabs of alice's; the second still shows the completion after the first took it back.
        await step("an undo takes the points off in this tab, and a second tab cannot take the same completion back again", async () => {
            const page2 = await context.newPage();
            page2.setDefaultTimeout(5000);
            page2.on("pageerror", (error) => page_errors.push(`second tab: ${error.message}`));
            const sent2 = [];
            page2.on("request", (request) => sent2.push(`${request.method()} ${new URL(request.url()).pathname}`));
            try {
                await page2.goto(base + "/");
                await submit_login(page2, "alice", "alice-pass");
                await text_of(page2.locator("#who-name"), "second tab signed in", "alice");
                const own = ((await api("GET", "/getHistory")).history ?? []).filter((h) => h.uid === alice.uid);
                const total = own.reduce((sum, h) => sum + h.pointsGained, 0);
                for (const [tab, p] of [["first", page], ["second", page2]]) {
                    await text_of(p.locator("#stat-mine"), `your points in the ${tab} tab`, String(total));
                    await text_of(p.locator("#streak-current"), `your streak in the ${tab} tab`, "1 day");
                }
                const offered = (p) => p.locator("#history-list li.undoable").filter({ hasText: added_name });
                await until("undo offered in the second tab", async () => ({ ok: await offered(page2).count() === 1, seen: "no undo" }));
                equal(await $(`#history-list li[data-uid="${bob.uid}"] .entry-undo`).count(), 0, "undo buttons on bob's entries");

                await offered(page).getByRole("button", { name: `Undo ${added_name}, +7` }).click();
                await text_of(message("status"), "undo message", `Took back “${added_name}”: -7.`);
                const reversals = ((await api("GET", "/getHistory")).history ?? []).filter((h) => h.tid === added.tid && h.pointsGained === -7);
                equal(reversals.map((h) => h.uid), [alice.uid], "the reversal's user");
                check(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(reversals[0].time), `reversal time ${reversals[0].time}`);
                await text_of($("#stat-mine"), "your points after the undo", String(total - 7));
                await text_of($("#stat-count"), "your completions after the undo", String(own.length - 1));
                await text_of($("#streak-current"), "your streak after the undo", "0 days");
                const struck = $("#history-list li.reversed").filter({ hasText: added_name });
                equal(await struck.count(), 1, "struck-through lines for the pair");
                await text_of(struck.locator("s.entry-points"), "the struck line's points", "+7");
                equal(await $("#history-list .entry-points").filter({ hasText: "-7" }).count(), 0, "a separate line for the reversal");
                equal(await struck.locator(".entry-undo").count(), 0, "undo on a completion already taken back");

                const posts_before = sent2.filter((r) => r === "POST /completeTask").length;
                await offered(page2).getByRole("button", { name: `Undo ${added_name}, +7` }).click();
                await text_of(page2.locator("#status"), "second tab's refusal", "That completion has been taken back already.");
                equal(sent2.filter((r) => r === "POST /completeTask").length, posts_before, "completions sent by the second tab");
                equal(((await api("GET", "/getHistory")).history ?? []).filter((h) => h.tid === added.tid && h.pointsGained === -7).length,
                    1, "reversals stored");
                await page2.locator("#refresh").click();
                await text_of(page2.locator("#stat-mine"), "your points in the second tab after a refresh", String(total - 7));
                await text_of(page2.locator("#stat-count"), "your completions in the second tab", String(own.length - 1));
                await page.screenshot({ path: join(artifacts, "undo.png"), fullPage: true, animations: "disabled" });
            } finally {
                await page2.close();
            }
        });

        // bob's completions at fixed distances from now: this week and month hold only the one made now.
        await step("the period switch counts this week, this month or all time, from the locale's first day", async () => {
            const now = Date.now();
            for (const time of [new Date(now).toISOString(), new Date(now - 40 * 86400000).toISOString()]) {
                await api("POST", "/completeTask", { uid: bob.uid, tid: first_task.tid, time, pointsGained: 10 });
            }
            await $("#refresh").click();
            const bob_line = $(`#board-list li[data-uid="${bob.uid}"]`);
            await text_of(bob_line.locator(".place-points"), "bob's points for all time", "40 earned");
            await text_of(bob_line.locator(".place-count"), "bob's completions for all time", "4 completions");
            await text_of(bob_line.locator(".place-streak"), "bob's streaks", "streak 1 day · longest 1 day");
            await text_of($("#stat-group"), "group points for all time", "40");
            await text_of(last_done(first_task.tid), "last done of the first task", `Last done today, by ${bob_name}`);
            for (const [period, note] of [["week", /^Since Monday \d{1,2} \w+$/], ["month", /^Since 1 \w+$/]]) {
                await $(`label[for=period-${period}]`).click();
                await text_of(bob_line.locator(".place-points"), `bob's points this ${period}`, "10 earned");
                await text_of(bob_line.locator(".place-count"), `bob's completions this ${period}`, "1 completion");
                await text_of($("#stat-group"), `group points this ${period}`, "10");
                await text_of($("#stat-mine"), `alice's points this ${period}`, "0");
                equal(await $("#board-list li").count(), 1, `leaderboard lines this ${period}`);
                const shown = await $("#period-note").textContent();
                check(note.test(shown), `period note for ${period}: ${JSON.stringify(shown)}`);
                await text_of(bob_line.locator(".place-streak"), `bob's streaks this ${period}`, "streak 1 day · longest 1 day");
            }
            await $("label[for=period-all]").click();
            await text_of(bob_line.locator(".place-points"), "bob's points for all time again", "40 earned");

            // a locale whose week begins on Sunday
            const us = await browser.newContext({ locale: "en-US", timezoneId: "UTC" });
            try {
                await us.addInitScript((user) => sessionStorage.setItem("tally.user", JSON.stringify(user)), alice);
                const us_page = await us.newPage();
                await us_page.goto(base + "/");
                await us_page.locator("label[for=period-week]").click();
                const shown = await us_page.locator("#period-note").textContent();
                check(/^Since Sunday, \w+ \d{1,2}$/.test(shown), `period note in en-US: ${JSON.stringify(shown)}`);
            } finally {
                await us.close();
            }
        });

        await step("the CSV download holds every entry, quoted, with names, task names, points and stored times", async () => {
            const [download] = await Promise.all([page.waitForEvent("download"), $("#export").click()]);
            check(/^tally-history-\d{4}-\d\d-\d\d\.csv$/.test(download.suggestedFilename()), `file name ${download.suggestedFilename()}`);
            const text = (await readFile(await download.path())).toString("utf8");
            const history = (await api("GET", "/getHistory")).history ?? [];
            check(text.endsWith("\r\n"), "the file does not end in CRLF");
            const lines = text.slice(0, -2).split("\r\n");
            check(!lines.some((line) => line.includes("\n")), "a bare line feed between records");
            equal(lines.length, history.length + 1, "lines: a header and one per entry");
            equal(lines[0], '"time","uid","user","tid","task","points","status"', "header");
            const done = history.find((h) => h.tid === added.tid && h.pointsGained === 7);
            const undone = history.find((h) => h.tid === added.tid && h.pointsGained === -7);
            const task_field = added_name.replaceAll('"', '""');
            const want = [
                `"${done.time}","${alice.uid}","alice","${added.tid}","${task_field}","7","taken back"`,
                `"${undone.time}","${alice.uid}","alice","${added.tid}","${task_field}","-7","reversal"`,
                `"yesterday","${bob.uid}","${bob_name}","${first_task.tid}","${first_task.name}","10",""`,
                `"2024-05-01T18:30:00.000Z","${bob.uid}","${bob_name}","${first_task.tid}","${first_task.name}","10",""`,
            ];
            for (const line of want) check(lines.includes(line), `no line ${line} in:\n${text}`);
            // the list shows an entry and its reversal as one line, and so does the count
            const shown = history.length - history.filter((h) => h.tid === added.tid && h.pointsGained === -7).length;
            await text_of(message("status"), "download message", `Downloaded the history: ${shown} completions.`);
        });

        await step("the web app manifest and its icons are served from the page's mounts", async () => {
            const href = await $('link[rel="manifest"]').getAttribute("href");
            // behind the proxy's basic authentication a manifest fetched without credentials is refused
            equal(await $('link[rel="manifest"]').getAttribute("crossorigin"), "use-credentials", "how the manifest is fetched");
            const response = await fetch(new URL(href, base));
            equal(response.status, 200, `status of ${href}`);
            equal(response.headers.get("content-type"), "application/manifest+json", `Content-Type of ${href}`);
            const manifest = await response.json();
            // the app starts where its service worker keeps the page, so that it opens without the service
            equal([manifest.name, manifest.start_url, manifest.display], ["Tally", "/frontend/", "standalone"], "the manifest's name, start and display");
            const icons = [...manifest.icons, { src: await $('link[rel="apple-touch-icon"]').getAttribute("href"), sizes: "180x180", type: "image/png" }];
            check(icons.some((icon) => icon.sizes === "512x512" && icon.purpose === "maskable"), "no maskable icon of 512 px");
            for (const icon of icons) {
                const got = await fetch(new URL(icon.src, new URL(href, base)));
                equal(got.status, 200, `status of ${icon.src}`);
                equal(got.headers.get("content-type"), icon.type, `Content-Type of ${icon.src}`);
                const bytes = Buffer.from(await got.arrayBuffer());
                if (icon.type === "image/png") equal(png_size(bytes), icon.sizes.split("x").map(Number), `size of ${icon.src}`);
            }
        });

        await step("a 375 px phone shows the period switch, streaks, undo and export without sideways scrolling", async () => {
            await page.setViewportSize({ width: 375, height: 812 });
            for (const [tab, selectors] of [["board", [".period .toggle", "#streak", "#board-list .place-streak"]], ["history", ["#export"]]]) {
                await $(`#tabs [data-tab-for="${tab}"]`).click();
                await page.evaluate(() => window.scrollTo(0, 0));
                const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
                check(overflow <= 0, `the ${tab} view is ${overflow}px wider than a 375 px screen`);
                for (const selector of selectors) {
                    const box = await $(selector).first().boundingBox();
                    check(box && box.x >= 0 && box.x + box.width <= 375, `${selector} sticks out: ${JSON.stringify(box)}`);
                }
            }
            await page.screenshot({ path: join(artifacts, "main-375.png"), fullPage: true, animations: "disabled" });
            await $('#tabs [data-tab-for="today"]').click();
            await page.setViewportSize({ width: 1280, height: 900 });
        });

        await step("a task that the store refuses (304) is reported as not saved", async () => {
            await $("#add-name").fill("Refused");
            await $("#add-points").fill("4");
            await $("#add-submit").click();
            await text_of(message("status"), "message for a refused insert", "The task could not be saved.");
            const names = ((await api("GET", "/getTasks")).tasks ?? []).map((t) => t.name);
            check(!names.includes("Refused"), "the refused task was stored");
        });

        // Answers that the demo database cannot provoke, given to the real page in place of the service's.
        const answers = [
            { what: "a 400 to adding, labelled text/plain", path: "/addTask", status: 400, type: "text/plain; charset=utf-8",
                body: '{\n    "tid": 0,\n    "name": "Sweep",\n    "points": 0\n}', region: "status",
                act: async () => { await $("#add-name").fill("Sweep"); await $("#add-points").fill("3"); await $("#add-submit").click(); },
                words: "Points must be a whole number." },
            { what: "a 500 to the history listing", path: "/getHistory", status: 500, body: "", region: "status",
                act: () => $("#refresh").click(), words: "The service could not read the history entries. Try again later." },
            { what: "a 404 to the task listing, with the rows read before the bad one", path: "/getTasks", status: 404,
                body: '[\n    {\n        "tid": 1,\n        "name": "Only this one",\n        "points": 2\n    }\n]',
                region: "status", act: () => $("#refresh").click(),
                words: "Some tasks could not be read; showing what could.",
                after: async () => equal(await $("#task-list .task-name").allTextContents(), ["Only this one"], "tasks shown") },
            { what: "a 304 to a completion", path: "/completeTask", status: 304, body: "", region: "status",
                act: async () => { await open_others(); await $("#task-list li button").first().click(); }, words: "The completion could not be saved." },
        ];
        for (const answer of answers) {
            await step(`the page words ${answer.what}`, async () => {
                const url = base + answer.path;
                await page.route(url, (route) => route.fulfill({
                    status: answer.status,
                    headers: answer.type ? { "Content-Type": answer.type } : {},
                    body: answer.body,
                }));
                try {
                    await answer.act();
                    await text_of(message(answer.region), `message for ${answer.what}`, answer.words);
                    if (answer.after) await answer.after();
                } finally {
                    await page.unroute(url);
                }
            });
        }

        await step("a reload keeps alice logged in for the tab", async () => {
            await page.reload();
            await text_of($("#who-name"), "signed-in name after a reload", "alice");
            await until("tasks after a reload", async () => {
                const names = await $("#task-list .task-name").allTextContents();
                return { ok: names.includes(added_name), seen: JSON.stringify(names) };
            });
        });

        // ---- the daily loop: Today, rewards, the chart, offline, languages; axe-core on every view

        const day_ms = 86400000;
        const tasks_now = (await api("GET", "/getTasks")).tasks ?? [];
        const carol = await api("POST", "/login", { name: "carol", password: "carol-pass" });
        // carol does the second task every three days; the last time was four days ago: a day overdue
        const rhythmic = tasks_now[1];
        const scheduled = tasks_now[2];
        check(rhythmic && scheduled && rhythmic.points > 0, "the demo database has too few tasks");
        const schedule_file = join(workdir, "scripts", "schedule.json");

        await step("Today opens with what is overdue, how late, who did it last and whose turn it is", async () => {
            for (const ago of [13, 10, 7, 4]) {
                await api("POST", "/completeTask", { uid: carol.uid, tid: rhythmic.tid, time: new Date(Date.now() - ago * day_ms).toISOString(),
                    pointsGained: rhythmic.points });
            }
            // the household says the third task is due every day; nobody has done it yet
            await writeFile(schedule_file, JSON.stringify({ schedule: [{ tid: scheduled.tid, days: 1 }] }));
            await writeFile(people_file, JSON.stringify({ people: [{ uid: alice.uid, name: "alice" }, { uid: bob.uid, name: bob_name },
                { uid: carol.uid, name: "carol" }] }));
            await $("#refresh").click();
            const rows = $("#today-list li");
            await until("Today's lines", async () => {
                const tids = await rows.evaluateAll((nodes) => nodes.map((n) => Number(n.dataset.tid)));
                return { ok: JSON.stringify(tids) === JSON.stringify([rhythmic.tid, scheduled.tid]), seen: JSON.stringify(tids) };
            });
            const overdue = rows.first();
            await text_of(overdue.locator(".due-state"), "how late", "1 day overdue");
            await text_of(overdue.locator(".due-last"), "last done", "Last done 4 days ago, by carol");
            await text_of(overdue.locator(".due-turn"), "whose turn", "carol’s turn");
            await text_of(rows.nth(1).locator(".due-state"), "the scheduled task", "Due today");
            equal(await rows.nth(1).locator(".due-turn").count(), 0, "a turn for a task nobody does");
            // each with its points; what Today lists is not among the other tasks
            await text_of(overdue.locator(".due-points"), "the points of a line", `+${rhythmic.points}`);
            await open_others();
            equal(await $(`#task-list li[data-tid="${rhythmic.tid}"], #task-list li[data-tid="${scheduled.tid}"]`).count(), 0,
                "Today's tasks among the other tasks");
            await text_of($("#others-count"), "how many other tasks", String(await $("#task-list li").count()));
            // a task without a rhythm promises none, and stays out of Today
            const unscheduled = $("#task-list li").filter({ hasText: "Not done yet" }).first();
            await text_of(unscheduled.locator(".task-rhythm"), "a task without a rhythm", "Not scheduled");
            check((await $("#today-card").boundingBox()).y < (await $("#tasks-card").boundingBox()).y, "Today is not above the tasks");
            await page.screenshot({ path: join(artifacts, "today.png"), fullPage: true, animations: "disabled" });
            await accessible(page, "Today");
        });

        await step("completing from Today takes the task off it, with an Undo right there", async () => {
            await $("#today-list li").first().getByRole("button", { name: `Complete ${rhythmic.name}` }).click();
            await text_of(message("status"), "the status line", `Recorded “${rhythmic.name}”: +${rhythmic.points}.`);
            check(await visible($("#status-undo")), "no Undo beside the status line");
            await until("Today without the task", async () => {
                const tids = await $("#today-list li").evaluateAll((nodes) => nodes.map((n) => Number(n.dataset.tid)));
                return { ok: JSON.stringify(tids) === JSON.stringify([scheduled.tid]), seen: JSON.stringify(tids) };
            });
            // done today, it waits among the other tasks with the rhythm learned from its days
            await open_others();
            await text_of(task_row(rhythmic.tid).locator(".task-rhythm"), "the learned rhythm", "Usually every 3 days");
            await page.screenshot({ path: join(artifacts, "toast.png"), animations: "disabled" });
        });

        const balance_now = async () => {
            const history = (await api("GET", "/getHistory")).history ?? [];
            const { standing_entries } = await import("../../scripts/reversals.js");
            return standing_entries(history).filter((h) => h.uid === alice.uid).reduce((sum, h) => sum + h.pointsGained, 0);
        };
        await step("rewards sit on a shelf with their cost and the balance; one the balance does not cover cannot be redeemed", async () => {
            const balance = await balance_now();
            for (const [name, points] of [["Movie night", -(balance + 50)], ["Ice cream", -3]]) {
                await $("#add-name").fill(name);
                await $("#add-points").fill(String(points));
                await $("#add-submit").click();
                await text_of(message("status"), `adding ${name}`, `Added “${name}” (${points} points).`);
            }
            await text_of($("#balance"), "the balance", `${balance} points to spend · ${balance} points earned`);
            check(await visible($("#shelf-explain")), "the two words are not explained beside the shelf");
            const movie = $("#shelf-list li").filter({ hasText: "Movie night" });
            await text_of(movie.locator(".reward-cost"), "the cost", `${balance + 50} points`);
            await text_of(movie.locator(".reward-short"), "what is missing", "50 points short");
            check(await movie.getByRole("button").isDisabled(), "a reward the balance does not cover can be redeemed");
            equal(await $("#task-list li").filter({ hasText: "Movie night" }).count(), 0, "a reward among the tasks");
            equal(await $("#today-list li").filter({ hasText: "Ice cream" }).count(), 0, "a reward in Today");
            await $("#shelf-card").screenshot({ path: join(artifacts, "shelf.png"), animations: "disabled" });
            await accessible(page, "the shelf");
        });

        await step("a reward is redeemed, shown as spent on the leaderboard, and taken back from the toast", async () => {
            const balance = await balance_now();
            await $("#shelf-list li").filter({ hasText: "Ice cream" }).getByRole("button", { name: "Redeem Ice cream for 3 points" }).click();
            await text_of(message("status"), "the redeem message", "Redeemed “Ice cream”: -3.");
            await text_of($("#balance"), "the balance after redeeming", `${balance - 3} points to spend · ${balance} points earned`);
            await text_of($("#board-list li.me .place-spend"), "to spend on the leaderboard", `${balance - 3} to spend`);
            await text_of($("#stat-spend"), "to spend in the summary", String(balance - 3));
            const ice = (await api("GET", "/getTasks")).tasks.find((t) => t.name === "Ice cream");
            equal(((await api("GET", "/getHistory")).history ?? []).filter((h) => h.tid === ice.tid).map((h) => h.pointsGained), [-3], "stored");
            await $("#status-undo").click();
            await text_of(message("status"), "the undo message", "Took back “Ice cream”: +3.");
            await text_of($("#balance"), "the balance after the undo", `${balance} points to spend · ${balance} points earned`);
            equal(((await api("GET", "/getHistory")).history ?? []).filter((h) => h.tid === ice.tid).map((h) => h.pointsGained), [-3, 3],
                "the redemption and its reversal");
            await text_of($("#board-list li.me .place-spend"), "to spend after the undo", `${balance} to spend`);
        });

        await step("the weekly chart draws what its table says", async () => {
            const table = $("#chart .chart-table");
            const carol_row = table.locator(`tr[data-uid="${carol.uid}"]`);
            equal(await table.locator("thead th").count(), 10, "columns: the person, eight weeks, the total");
            await text_of(carol_row.locator("td").last(), "carol's total", String(4 * rhythmic.points));
            const bars = await $(`#chart rect[data-uid="${carol.uid}"]`).evaluateAll((nodes) => nodes.map((n) => Number(n.dataset.points)));
            const cells = (await carol_row.locator("td").allTextContents()).slice(0, 8).map(Number).filter((n) => n > 0);
            equal(bars, cells, "carol's bars and her row");
            check(await table.evaluate((node) => node.closest(".visually-hidden") !== null), "the table shows before it is asked for");
            await $("#chart .chart-toggle").click();
            check(await visible($("#chart .chart-table caption")), "the table does not show when asked for");
            await $("#chart-card").screenshot({ path: join(artifacts, "chart.png"), animations: "disabled" });
            await accessible(page, "the chart with its table");
        });

        await step("offline: two completions wait with the time of the click, survive a reload, and are stored once each", async () => {
            // the page's files must be kept before the network goes
            await until("a service worker in charge", async () => ({ ok: await page.evaluate(() => Boolean(navigator.serviceWorker.controller)),
                seen: "no controller" }), 10000);
            const before = (await api("GET", "/getHistory")).history ?? [];
            await context.setOffline(true);
            const first = tasks_now[0];
            const started = Date.now();
            for (const task of [first, rhythmic]) {
                await complete(task);
                await text_of(message("status"), "the queued message",
                    `Saved on this device: “${task.name}” goes to the service when it answers again.`);
            }
            await text_of($("#outbox"), "the waiting badge", "2 waiting");
            const waiting = await page.evaluate(() => JSON.parse(localStorage.getItem("tally.outbox")));
            equal(waiting.map((w) => w.tid), [first.tid, rhythmic.tid], "what waits");
            for (const w of waiting) check(Date.parse(w.time) >= started - 1000 && Date.parse(w.time) <= Date.now(), `the click's time ${w.time}`);
            await page.reload();
            await text_of($("#who-name"), "signed in after an offline reload", "alice");
            await until("the offline notice", async () => {
                const text = await $("#notice-text").textContent();
                return { ok: /^The service cannot be reached\. This is the ledger as it was today at \d\d:\d\d, not as it stands now\. 2 completions wait to be sent\.$/.test(text),
                    seen: JSON.stringify(text) };
            });
            equal(await $("#history-list li.waiting").count(), 2, "waiting lines in the history");
            await page.screenshot({ path: join(artifacts, "offline.png"), fullPage: true, animations: "disabled" });
            await accessible(page, "offline");
            await context.setOffline(false);
            // Chromium's offline switch fires no "online" event, so the page's next try is its own
            // retry, 15 s after the last failed one: the bound leaves room for one more on a busy machine
            await until("the waiting sent", async () => ({ ok: await $("#outbox").isHidden(), seen: await $("#outbox").textContent() }), 45000);
            const after = (await api("GET", "/getHistory")).history ?? [];
            equal(after.length, before.length + 2, "entries stored");
            for (const w of waiting) {
                equal(after.filter((h) => h.time === w.time && h.tid === w.tid && h.uid === alice.uid).length, 1, `entries at ${w.time}`);
            }
            await until("the notice gone", async () => ({ ok: await $("#notice").isHidden(), seen: await $("#notice-text").textContent() }));
            equal(await $("#history-list li.waiting").count(), 0, "waiting lines once sent");
        });

        // Two completions that went out and got no answer, as the page leaves them: one reached the
        // service (the test stores it), one never did. The page must send only the second.
        await step("a completion whose reply was lost is found in the history and not sent twice", async () => {
            const now = Date.now();
            const lost = { id: "lost-reply", uid: alice.uid, tid: scheduled.tid, time: new Date(now - 60000).toISOString(),
                pointsGained: scheduled.points, tried: true };
            const never = { id: "never-arrived", uid: alice.uid, tid: scheduled.tid, time: new Date(now - 30000).toISOString(),
                pointsGained: scheduled.points, tried: true };
            await api("POST", "/completeTask", { uid: lost.uid, tid: lost.tid, time: lost.time, pointsGained: lost.pointsGained });
            const before = ((await api("GET", "/getHistory")).history ?? []).length;
            // counted where they arrive: the page's requests pass its service worker, and the browser's
            // events do not always tell those apart
            await page.evaluate((list) => localStorage.setItem("tally.outbox", JSON.stringify(list)), [lost, never]);
            await $("#refresh").click();
            // the badge is hidden before the page has read the list too, so wait on the list itself
            await until("nothing waiting", async () => {
                const waiting = await page.evaluate(() => JSON.parse(localStorage.getItem("tally.outbox") ?? "[]").length);
                return { ok: waiting === 0 && await $("#outbox").isHidden(), seen: `${waiting} waiting` };
            }, 10000);
            const history = (await api("GET", "/getHistory")).history ?? [];
            equal(history.length, before + 1, "entries stored");
            for (const entry of [lost, never]) equal(history.filter((h) => h.time === entry.time).length, 1, `entries at ${entry.time}`);
        });

        await step("the page speaks German when asked, remembers it over a reload, and goes back to English", async () => {
            await $("#language").selectOption("de");
            await text_of($("#today-title"), "Today in German", "Heute");
            await text_of($("#tasks-title [data-text]"), "the other tasks in German", "Andere Aufgaben");
            equal(await page.evaluate(() => document.documentElement.lang), "de", "the page's language");
            await text_of($("#stat-count + .stat-label, #stat-count ~ .stat-label").first(), "a label", "Erledigungen");
            await page.reload();
            await text_of($("#board-title"), "the leaderboard in German after a reload", "Bestenliste");
            const count = await $("#board-list li.me .place-count").textContent();
            check(/^\d+ Erledigung(en)?$/.test(count), `a plural in German: ${JSON.stringify(count)}`);
            await page.screenshot({ path: join(artifacts, "german.png"), fullPage: true, animations: "disabled" });
            await accessible(page, "German");
            await $("#language").selectOption("en");
            await text_of($("#today-title"), "Today in English again", "Today");
            equal(await page.evaluate(() => document.documentElement.lang), "en-GB", "the page's language");
        });

        await step("on a phone: one view at a time, chosen in the bar at the foot, Today first; in dark mode too", async () => {
            await page.setViewportSize({ width: 375, height: 812 });
            check(await visible($("#tabs")), "no bar at the foot of a phone's screen");
            // the views each show their own sections, and only them
            const views = [["today", ["#today-card", "#add-card"]], ["board", ["#board-card", "#chart-card", ".overview"]],
                ["history", ["#history-card"]], ["rewards", ["#shelf-card"]]];
            const all = views.flatMap(([, sections]) => sections);
            for (const [tab, sections] of views) {
                await $(`#tabs [data-tab-for="${tab}"]`).click();
                equal(await $(`#tabs [data-tab-for="${tab}"]`).getAttribute("aria-current"), "page", `the ${tab} button's state`);
                for (const section of all) {
                    equal(await visible($(section)), sections.includes(section), `${section} shown in the ${tab} view`);
                }
                const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
                check(overflow <= 0, `the ${tab} view is ${overflow}px wider than a phone`);
                await page.screenshot({ path: join(artifacts, `phone-${tab}.png`), animations: "disabled" });
                await accessible(page, `the phone's ${tab} view`);
            }
            equal(await $('#tabs [data-tab-for="manage"]').isVisible(), false, "Manage offered without a Manage view");
            await $('#tabs [data-tab-for="today"]').click();
            await page.emulateMedia({ colorScheme: "dark" });
            await page.screenshot({ path: join(artifacts, "phone-dark.png"), animations: "disabled" });
            await accessible(page, "dark mode on a phone");
            await page.setViewportSize({ width: 1280, height: 900 });
            // a wide screen shows every view, in two columns, and no bar
            check(!(await visible($("#tabs"))), "the bar at the foot on a wide screen");
            for (const section of all) check(await visible($(section)), `${section} hidden on a wide screen`);
            check((await $("#today-card").boundingBox()).x < (await $("#board-card").boundingBox()).x, "one column on a wide screen");
            await page.screenshot({ path: join(artifacts, "dark.png"), fullPage: true, animations: "disabled" });
            await accessible(page, "dark mode");
            await page.emulateMedia({ colorScheme: "light" });
        });

        await step("logging out returns to the login form and forgets the user", async () => {
            await $("#logout").click();
            await text_of(message("login-message"), "logout message", "You have logged out.");
            check(await visible($("#login-form")), "no login form after logging out");
            check(!(await visible($("#app-view"))), "the app is still shown");
            equal(await page.evaluate(() => sessionStorage.getItem("tally.user")), null, "stored user after logging out");
            await page.reload();
            await until("the login form after a reload", async () => ({ ok: await visible($("#login-form")), seen: "no form" }));
        });

        await step("a login that the service fails (500) has its own message", async () => {
            const url = base + "/login";
            await page.route(url, (route) => route.fulfill({ status: 500, body: "" }));
            try {
                await submit_login(page, "alice", "alice-pass");
                await text_of(message("login-message"), "message for a 500", "The service could not check the login. Try again later.");
            } finally {
                await page.unroute(url);
            }
        });

        await step("a service that is gone is reported as unreachable", async () => {
            await service.stop();
            check(await wait_for_port(false, 5000), "the service still accepts after being stopped");
            await submit_login(page, "alice", "alice-pass");
            await text_of(message("login-message"), "message with no service", "The service cannot be reached. Try again in a moment.");
        });

        equal(page_errors, [], "errors thrown in the page");
        equal(sent.filter((r) => r === "GET /events"), [], "streams asked of a service without sessions");
        equal(keyed, [], "requests with an Idempotency-Key to a service without sessions");
    } catch (caught) {
        error = caught;
        if (page) await page.screenshot({ path: join(artifacts, "failure.png"), fullPage: true }).catch(() => {});
    }
    return finish({ error, browser, service, workdir, passed: passed() });
}

run_test(main);
