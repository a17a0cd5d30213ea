// The household run from the page, with sessions on (TALLY_SESSIONS=on), in Debian's Chromium against
// the real service on a brand-new database that tally-admin init made, with one admin: alice adds two
// members and four tasks from the Manage view (one daily of bob's, one that bob and carol take in turns
// every 2 days, one that needs approval, one reward); bob logs in with the password the page showed
// once, sees his daily and the rotation on Today (still, with his turn, in a page opened while the
// service does not answer) and completes both, and the rotation moves on to
// carol; bob completes the task that needs approval and sees it wait; a member's request to each manage
// route is refused with 403; alice approves it and it counts with bob's click time; alice takes back
// bob's daily and bob's total drops; a retired task leaves every list and keeps its history.
// Screenshots of the Manage view at 1280 and 375 px, light and dark, in tests/browser/artifacts/, and
// axe-core finds no violation in it.
//
//   node tests/browser/manage.mjs <tally> <tally-admin>
//
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium, or no playwright-core or axe-core: npm ci in the project's root).

import { execFileSync } from "node:child_process";
import { cp, mkdir, mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import {
    accessible, artifacts, base, check, equal, programs_and_browser, repo, run_steps, run_test, start_service, submit_login, text_of,
    until,
} from "./harness.mjs";

// A brand-new database as an install makes it: tally-admin init, and one admin.
async function new_household(admin) {
    const dir = await mkdtemp(join(tmpdir(), "tally-manage-"));
    await cp(join(repo, "frontend"), join(dir, "frontend"), { recursive: true });
    await cp(join(repo, "scripts"), join(dir, "scripts"), { recursive: true, filter: (path) => !path.endsWith(".json") });
    await mkdir(join(dir, "database"));
    execFileSync(admin, ["--db", "database/data.db", "init"], { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
    execFileSync(admin, ["--db", "database/data.db", "add-user", "alice", "admin"], { cwd: dir, input: "alice-pass\n", stdio: ["pipe", "pipe", "pipe"] });
    return dir;
}

async function main() {
    const ready = await programs_and_browser("manage.mjs");
    if (!ready) return 1;
    const { tally, admin, launch } = ready;
    const workdir = await new_household(resolve(admin));
    const service = start_service(resolve(tally), workdir, { TALLY_SESSIONS: "on" });
    return run_steps({ service, workdir, launch }, async ({ browser, step }) => {
        const page_errors = [];
        const new_page = async (viewport = { width: 1280, height: 900 }) => {
            const context = await browser.newContext({ viewport, locale: "en-GB", timezoneId: "UTC", serviceWorkers: "block" });
            const page = await context.newPage();
            page.setDefaultTimeout(5000);
            page.on("pageerror", (e) => page_errors.push(e.message));
            return page;
        };
        const log_in = async (page, name, password) => {
            await page.goto(base + "/");
            await submit_login(page, name, password);
            await text_of(page.locator("#who-name"), `${name} signed in`, name);
        };
        const log_out = async (page) => {
            await page.locator("#logout").click();
            await until("the login form", async () => ({ ok: await page.locator("#login-form").isVisible(), seen: "the app" }));
        };
        const status_says = (page, what, pattern) => until(what, async () => {
            const text = (await page.locator("#status").textContent()) ?? "";
            return { ok: pattern.test(text), seen: JSON.stringify(text) };
        });
        const rows = (page, selector) => page.locator(selector).allTextContents();
        // the service's own answers, with the page's cookie
        const api = (page, method, path, body) => page.evaluate(async ({ method, path, body }) => {
            const response = await fetch(path, {
                method, cache: "no-store", headers: body === undefined ? {} : { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body),
            });
            const text = await response.text();
            return { status: response.status, data: text ? JSON.parse(text) : null };
        }, { method, path, body });

        const alice = await new_page();
        let bob_password = "";
        await step("alice, the one admin, sees the Manage view; it is empty but for her", async () => {
            await log_in(alice, "alice", "alice-pass");
            await until("the Manage view", async () => ({ ok: await alice.locator("#manage-card").isVisible(), seen: "hidden" }));
            await until("alice among the people", async () => {
                const people = await rows(alice, "#manage-people li");
                return { ok: people.length === 1 && people[0].includes("alice (you)"), seen: JSON.stringify(people) };
            });
            equal(await alice.locator("#manage-tasks li").count(), 0, "tasks of a new household");
            check(!(await alice.locator("#add-card").isVisible()), "the open service's add form is shown beside Manage");
        });

        await step("alice adds two members: bob with a password the page makes and shows once, carol with one she types", async () => {
            await alice.locator("#person-name").fill("bob");
            await alice.locator("#person-add").click();
            await until("bob's first password", async () => ({ ok: await alice.locator("#password-note").isVisible(), seen: "no note" }));
            bob_password = (await alice.locator("#password-value").textContent()) ?? "";
            check(/^[2-9a-z]{4}(-[2-9a-z]{4}){3}$/.test(bob_password), `bob's password ${JSON.stringify(bob_password)}`);
            await alice.locator("#password-done").click();
            check(!(await alice.locator("#password-note").isVisible()), "the password is shown after it was noted");
            equal(await alice.locator("#password-value").textContent(), "", "the password left in the page");
            await alice.locator("#person-name").fill("carol");
            await alice.locator("#person-password").fill("carol-pass");
            await alice.locator("#person-add").click();
            await status_says(alice, "carol added", /^Added carol\.$/);
            check(!(await alice.locator("#password-note").isVisible()), "a typed password is shown");
            await until("three people", async () => {
                const people = await rows(alice, "#manage-people .row-name");
                return { ok: people.join() === "alice (you),bob,carol", seen: JSON.stringify(people) };
            });
            // a name that is taken is refused with the service's reason
            await alice.locator("#person-name").fill("Bob");
            await alice.locator("#person-add").click();
            await status_says(alice, "a look-alike refused", /looks too much like someone else/);
            equal(await alice.locator("#person-name").getAttribute("aria-invalid"), "true", "the name marked wrong");
            await alice.locator("#person-name").fill("");
        });

        const add_task = async ({ name, points, rhythm, count, assign, people = [], approval = false }) => {
            await alice.locator("#manage-add-task").click();
            await alice.locator("#task-name").fill(name);
            await alice.locator("#task-points").fill(String(points));
            await alice.locator("#task-rhythm").selectOption(rhythm);
            if (count !== undefined) await alice.locator("#task-count").fill(String(count));
            await alice.locator("#task-assign").selectOption(assign);
            for (const uid of people) await alice.locator(`#task-person-${uid}`).check();
            if (approval) await alice.locator("#task-approval").check();
            await alice.locator("#task-save").click();
            await status_says(alice, `${name} added`, new RegExp(`^Added “${name}”\\.$`));
        };
        await step("alice adds four tasks: bob's daily, a rotation of bob and carol every 2 days, one that needs approval, a reward", async () => {
            await add_task({ name: "Dishes", points: 5, rhythm: "days", count: 1, assign: "person", people: [2] });
            await add_task({ name: "Bins", points: 3, rhythm: "days", count: 2, assign: "rotation", people: [2, 3] });
            // on days of the week: the form asks for a day first; today's makes it due today
            await alice.locator("#manage-add-task").click();
            await alice.locator("#task-name").fill("Homework");
            await alice.locator("#task-points").fill("10");
            await alice.locator("#task-rhythm").selectOption("weekdays");
            await alice.locator("#task-approval").check();
            await alice.locator("#task-save").click();
            await status_says(alice, "a rhythm without a day", /or tick a day\.$/);
            await alice.locator(`#task-weekday-${new Date().getUTCDay() || 7}`).check();
            await alice.locator("#task-save").click();
            await status_says(alice, "Homework added", /^Added “Homework”\.$/);
            await add_task({ name: "Movie night", points: -20, rhythm: "none", assign: "anyone" });
            const { tasks } = await until("four tasks in Manage", async () => {
                const now = await rows(alice, "#manage-tasks li");
                return { ok: now.length === 4, seen: `${now.length}`, tasks: now };
            });
            check(tasks[0].startsWith("Dishes") && tasks[0].includes("+5 · Every day · bob’s"), `Dishes: ${tasks[0]}`);
            check(tasks[1].includes("+3 · Every 2 days · In turns: bob, carol · bob’s turn"), `Bins: ${tasks[1]}`);
            check(tasks[2].includes("Anyone’s") && tasks[2].includes("Needs approval"), `Homework: ${tasks[2]}`);
            check(tasks[3].includes("−20") || tasks[3].includes("-20"), `Movie night: ${tasks[3]}`);
            const schedule = (await api(alice, "GET", "/scripts/schedule.json")).data;
            equal(schedule.schedule.map((s) => s.tid), [1, 2, 3, 4], "the published schedules");
        });

        await step("the Manage view at 1280 and 375 px, light and dark, with nothing axe-core finds", async () => {
            for (const scheme of ["light", "dark"]) {
                await alice.emulateMedia({ colorScheme: scheme });
                await alice.setViewportSize({ width: 1280, height: 900 });
                await alice.locator("#manage-card").scrollIntoViewIfNeeded();
                await alice.locator("#manage-card").screenshot({ path: join(artifacts, `manage-1280-${scheme}.png`), animations: "disabled" });
                await accessible(alice, `Manage at 1280, ${scheme}`);
                await alice.setViewportSize({ width: 375, height: 812 });
                await alice.locator('#tabs [data-tab-for="manage"]').click();
                const overflow = await alice.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
                check(overflow <= 0, `the page is ${overflow}px wider than a phone's screen`);
                await alice.screenshot({ path: join(artifacts, `manage-375-${scheme}.png`), fullPage: true, animations: "disabled" });
                await alice.locator("#manage-add-task").click();
                await alice.locator("#task-rhythm").selectOption("weekdays");
                await alice.locator("#task-assign").selectOption("rotation");
                await alice.screenshot({ path: join(artifacts, `manage-375-${scheme}-form.png`), fullPage: true, animations: "disabled" });
                await accessible(alice, `Manage at 375, ${scheme}, its form open`);
                await alice.locator("#task-cancel").click();
            }
            await alice.emulateMedia({ colorScheme: "light" });
            await alice.setViewportSize({ width: 1280, height: 900 });
            await log_out(alice);
        });

        const bob = await new_page();
        let click_time = "";
        await step("bob logs in with the password shown once; Today has his daily, the rotation and the task for anyone", async () => {
            await log_in(bob, "bob", bob_password);
            check(!(await bob.locator("#manage-card").isVisible()), "a member sees Manage");
            await until("bob's Today", async () => {
                const today = await rows(bob, "#today-list .due-name");
                return { ok: today.join() === "Dishes,Bins,Homework", seen: JSON.stringify(today) };
            });
        });

        await step("bob's page opened while the service does not answer still knows whose task is whose", async () => {
            // the page's own files still come; nothing else answers
            const page_file = (url) => /^\/(?:$|frontend\/|scripts\/)/.test(new URL(url).pathname);
            await bob.route((url) => !page_file(url.href), (route) => route.abort());
            await bob.reload();
            await text_of(bob.locator("#who-name"), "bob, from the page's memory", "bob");
            await until("the offline Today", async () => {
                const notice = (await bob.locator("#notice-text").textContent()) ?? "";
                const today = await rows(bob, "#today-list .due-name");
                const bins = (await rows(bob, '#today-list li:has(.due-name:text-is("Bins")) .due-turn')).join();
                return {
                    ok: notice.startsWith("The service cannot be reached.") && today.join() === "Dishes,Bins,Homework" && bins === "Your turn",
                    seen: `${notice} / ${JSON.stringify(today)} / ${bins}`,
                };
            });
            check(!(await bob.locator("#add-card").isVisible()), "a member's page offline offers the open service's add form");
            await bob.screenshot({ path: join(artifacts, "manage-member-offline.png"), fullPage: true, animations: "disabled" });
            await bob.unrouteAll();
            await bob.reload();
            await text_of(bob.locator("#who-name"), "bob, with the service again", "bob");
        });

        await step("bob completes his daily and the rotation; the rotation moves to carol", async () => {
            for (const task of ["Dishes", "Bins"]) {
                await bob.locator(`#today-list li:has(.due-name:text-is("${task}")) button`).click();
                await status_says(bob, `${task} recorded`, new RegExp(`^Recorded “${task}”`));
            }
            await until("Today after both", async () => {
                const today = await rows(bob, "#today-list .due-name");
                return { ok: today.join() === "Homework", seen: JSON.stringify(today) };
            });
            equal(await bob.locator("#stat-mine").textContent(), "8", "bob's points");
            const settings = (await api(bob, "GET", "/getTaskSettings")).data.settings;
            equal(settings.find((s) => s.name === "Bins").people.map((p) => p.uid), [2, 3], "the rotation's people");
        });

        await step("bob completes the task that needs approval: it waits, and counts for nothing yet", async () => {
            await bob.locator('#today-list li:has(.due-name:text-is("Homework")) button').click();
            await status_says(bob, "it waits", /^“Homework” waits for an admin’s approval/);
            await until("waiting on Today", async () => {
                const line = (await rows(bob, '#today-list li:has(.due-name:text-is("Homework"))')).join();
                const own = (await rows(bob, "#today-approvals-list li")).join();
                return { ok: line.includes("Waiting for approval") && own.includes("Homework") && own.includes("Waiting for approval"), seen: `${line} / ${own}` };
            });
            equal(await bob.locator("#stat-mine").textContent(), "8", "bob's points while it waits");
            const waiting = (await api(bob, "GET", "/getApprovals")).data.approvals;
            equal(waiting.length, 1, "bob's approvals");
            click_time = waiting[0].time;
            check(Date.now() - Date.parse(click_time) < 60000, `the click's time ${click_time}`);
        });

        await step("each manage route refuses bob, a member, with 403", async () => {
            const routes = [
                ["POST", "/saveTask", { tid: 0, name: "Bob's", points: 100, every: "1d", assign: "anyone", people: null, approval: 0 }],
                ["POST", "/retireTask", { tid: 1 }], ["POST", "/addPerson", { name: "eve", role: "admin", password: "x" }],
                ["POST", "/setRole", { uid: 2, role: "admin" }], ["POST", "/setPassword", { uid: 1, password: "x" }],
                ["POST", "/removePerson", { uid: 1 }], ["POST", "/approve", { id: 1 }], ["POST", "/reject", { id: 1 }],
                ["GET", "/getPeople"],
            ];
            for (const [method, path, body] of routes) {
                const got = await api(bob, method, path, body);
                equal([got.status, got.data.error], [403, "admins-only"], `${method} ${path}`);
            }
            await bob.screenshot({ path: join(artifacts, "manage-member-today.png"), fullPage: true, animations: "disabled" });
            await log_out(bob);
        });

        await step("alice sees the rotation at carol's turn, and approves bob's completion from Today: it counts with his click's time", async () => {
            await log_in(alice, "alice", "alice-pass");
            await until("carol's turn", async () => {
                const bins = (await rows(alice, '#manage-tasks li[data-tid="2"]')).join();
                return { ok: bins.includes("In turns: bob, carol · carol’s turn"), seen: bins };
            });
            await until("the queue on Today", async () => {
                const queue = (await rows(alice, "#today-approvals-list li")).join();
                return { ok: queue.includes("Homework") && queue.includes("bob"), seen: queue };
            });
            await alice.screenshot({ path: join(artifacts, "manage-admin-today.png"), fullPage: true, animations: "disabled" });
            await alice.locator('#today-approvals-list button:text-is("Approve")').click();
            await status_says(alice, "approved", /^Approved: it counts now\.$/);
            const history = (await api(alice, "GET", "/getHistory")).data.history;
            const approved = history.find((h) => h.tid === 3);
            equal([approved.uid, approved.time, approved.pointsGained], [2, click_time, 10], "the approved completion");
            await until("the queue emptied", async () => ({ ok: await alice.locator("#today-approvals").isHidden(), seen: "a queue" }));
        });

        await step("alice takes back bob's daily from the history, and bob's total drops", async () => {
            await alice.locator("label[for=scope-all]").click();
            const dishes = alice.locator('#history-list li:has(.entry-task:text-is("Dishes")) button');
            await dishes.click();
            await status_says(alice, "taken back", /^Took back “Dishes”/);
            const history = (await api(alice, "GET", "/getHistory")).data.history;
            const bobs = history.filter((h) => h.uid === 2).reduce((sum, h) => sum + h.pointsGained, 0);
            equal(bobs, 13, "bob's total: 5 + 3 + 10 - 5");
            const place = (await rows(alice, "#board-list li")).find((line) => line.includes("bob")) ?? "";
            check(place.includes("13"), `bob on the leaderboard: ${place}`);
        });

        await step("the last admin is neither demoted nor removed, with the service's reason", async () => {
            await alice.locator('#manage-people li[data-uid="1"] button:text-is("Make member")').click();
            await status_says(alice, "the last admin", /^This is the last admin: make someone else an admin first\.$/);
            const remove = alice.locator('#manage-people li[data-uid="1"] button:text-is("Remove")');
            await remove.click();
            await alice.locator('#manage-people li[data-uid="1"] button:text-is("Remove for good?")').click();
            await status_says(alice, "the last admin, again", /^This is the last admin/);
            equal((await api(alice, "GET", "/session")).data.role, "admin", "alice's role");
        });

        await step("a retired task leaves every list and keeps its history", async () => {
            await alice.locator('#manage-tasks li[data-tid="1"] button:text-is("Retire")').click();
            await alice.locator('#manage-tasks li[data-tid="1"] button:text-is("Retire for good?")').click();
            await status_says(alice, "retired", /^Retired “Dishes”: its history stays\.$/);
            await until("Dishes gone", async () => {
                const lists = await rows(alice, "#manage-tasks .row-name, #today-list .due-name, #task-list .task-name");
                return { ok: !lists.includes("Dishes"), seen: JSON.stringify(lists) };
            });
            const tasks = (await api(alice, "GET", "/getTasks")).data.tasks;
            check(!tasks.some((t) => t.name === "Dishes"), "Dishes in GET /getTasks");
            const history = await rows(alice, "#history-list .entry-task");
            check(history.includes("Dishes"), `the history names it still: ${JSON.stringify(history)}`);
        });

        equal(page_errors, [], "errors thrown in the page");
    });
}

run_test(main);
