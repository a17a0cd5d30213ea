// What the front end's browser tests share: finding Chromium and playwright-core, the service's fixed
// port, a working directory with a fresh demo database, the real service started in it, the run of
// steps from the service's start to the end of it, a login, axe-core, and checks that poll the page
// until it settles.

import { execFileSync, spawn } from "node:child_process";
import { accessSync, constants, existsSync } from "node:fs";
import { cp, mkdir, mkdtemp, rm } from "node:fs/promises";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, "../..");
export const artifacts = join(here, "artifacts");
export const host = "127.0.0.1";
export const port = 8080;
export const base = `http://${host}:${port}`;
export const skip_status = 77;

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function skip(why) {
    console.log(`SKIP: ${why}`);
    process.exit(skip_status);
}

function executable(path) {
    try {
        accessSync(path, constants.X_OK);
        return true;
    } catch {
        return false;
    }
}

export function find_chromium() {
    if (process.env.CHROMIUM) return executable(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
    for (const dir of (process.env.PATH ?? "").split(delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            const path = join(dir, name);
            if (dir && executable(path)) return path;
        }
    }
    return null;
}

// Chromium and playwright-core's launcher, or a skip (exit status 77) naming what is missing.
export async function launcher() {
    const chromium_path = find_chromium();
    if (!chromium_path) skip("no chromium on PATH (nor in $CHROMIUM)");
    try {
        const { chromium } = await import("playwright-core");
        return () => chromium.launch({
            executablePath: chromium_path,
            headless: true,
            args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync"],
        });
    } catch {
        skip("playwright-core is not installed: run npm ci in the project's root");
    }
}

function port_accepts() {
    return new Promise((done) => {
        const socket = connect({ host, port });
        socket.once("connect", () => { socket.destroy(); done(true); });
        socket.once("error", () => done(false));
    });
}

export async function wait_for_port(want_open, ms, child) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
        if (child && child.exitCode !== null) return false;
        if (await port_accepts() === want_open) return true;
        await sleep(100);
    }
    return false;
}

// The service's output is kept to print when a step fails: its log lines tell what it saw.
export function start_service(binary, cwd, env = {}) {
    const output = [];
    // the service gets only the settings its test gives it, none of the test run's own
    const inherited = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith("TALLY_")));
    const child = spawn(binary, [], { cwd, env: { ...inherited, TALLY_MODE: "release", ...env }, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (chunk) => output.push(chunk.toString()));
    child.stderr.on("data", (chunk) => output.push(chunk.toString()));
    child.once("error", (error) => output.push(`cannot start ${binary}: ${error.message}\n`));
    return {
        output: () => output.join(""),
        exited: () => child.exitCode !== null || child.signalCode !== null,
        child,
        async stop() {
            if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return;
            const gone = new Promise((done) => child.once("exit", done));
            child.kill("SIGKILL");
            await gone;
        },
    };
}

// Starts `service` once the port is free, and waits until it, and nothing else, accepts there.
export async function until_listening(service) {
    if (!(await wait_for_port(true, 15000, service.child))) throw new Error(`the service did not accept on ${host}:${port}`);
    // a service that cannot listen exits; what accepts then is some other process on the port
    await sleep(200);
    if (service.exited()) throw new Error(`the service exited: another process holds ${host}:${port}`);
}

export function run_program(program, args, cwd) {
    try {
        return execFileSync(program, args, { cwd, stdio: ["ignore", "pipe", "pipe"] }).toString();
    } catch (error) {
        const why = error.code === "ENOENT" ? "not found" : `status ${error.status}: ${error.stderr}`;
        throw new Error(`${[program, ...args].join(" ")} failed (${why})`);
    }
}

// A fresh working directory as the service expects it beside itself: the front end's two folders and,
// with tally-admin, a demo database. `prepare(dir, run)` may change it further.
export async function demo_workdir(admin, prepare = async () => {}) {
    const dir = await mkdtemp(join(tmpdir(), "tally-browser-"));
    await cp(join(repo, "frontend"), join(dir, "frontend"), { recursive: true });
    await cp(join(repo, "scripts"), join(dir, "scripts"), { recursive: true });
    await rm(join(dir, "scripts", "people.json"), { force: true });
    if (!admin) return dir;
    try {
        await mkdir(join(dir, "database"));
        run_program(admin, ["--db", "database/data.db", "demo"], dir);
        await prepare(dir, (program, args) => run_program(program, args, dir));
    } catch (error) {
        await rm(dir, { recursive: true, force: true });
        throw error;
    }
    return dir;
}

// Polls until probe() says ok; a page updates after its fetches, so a check reads the page until it
// settles or the time is up, then names what it last saw.
export async function until(what, probe, ms = 5000) {
    const deadline = Date.now() + ms;
    let seen = "nothing";
    for (;;) {
        try {
            const result = await probe();
            if (result.ok) return result;
            seen = result.seen;
        } catch (error) {
            seen = error.message.split("\n")[0];
        }
        if (Date.now() > deadline) throw new Error(`${what}: saw ${seen}`);
        await sleep(50);
    }
}

export function text_of(locator, what, want) {
    return until(what, async () => {
        const text = (await locator.textContent({ timeout: 1000 }))?.trim();
        return { ok: text === want, seen: `${JSON.stringify(text)}, wanted ${JSON.stringify(want)}` };
    });
}

export function check(condition, what) {
    if (!condition) throw new Error(what);
}

export function equal(actual, expected, what) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    if (a !== e) throw new Error(`${what}: got ${a}, wanted ${e}`);
}

// Runs the named steps in order, counting and printing each that passes; the first that fails stops
// them, with its name in front of what went wrong.
export function stepper() {
    let passed = 0;
    return {
        passed: () => passed,
        async step(name, body) {
            try {
                await body();
            } catch (error) {
                error.message = `${name}: ${error.message}`;
                throw error;
            }
            passed += 1;
            console.log(`ok ${passed} - ${name}`);
        },
    };
}

// What a run ends with, whatever it came to: a failure said with the service's output, the browser
// closed, the service stopped, the working directory removed (kept after a failure, to look at), and
// the count of steps passed. Gives the exit status.
export async function finish({ error, browser, service, workdir, passed }) {
    if (error) {
        console.error(`FAIL: ${error.message}`);
        console.error(`--- service output (working directory ${workdir}) ---\n${service.output()}`);
    }
    if (browser) await browser.close().catch(() => {});
    await service.stop();
    if (!error) await rm(workdir, { recursive: true, force: true });
    console.log(`${passed} passed, ${error ? 1 : 0} failed`);
    return error ? 1 : 0;
}

// Runs a test's main(): its status is the process's exit status, and a failure it throws is 1.
export function run_test(main) {
    main().then((status) => process.exit(status), (error) => {
        console.error(`FAIL: ${error.message}`);
        process.exit(1);
    });
}

// The first of a test against the real service: the two programs from the command line (without them
// a usage line, and null), Chromium and, for a test that runs it, axe-core (without them it skips),
// the programs there and the port free. Gives { tally, admin, launch }.
export async function programs_and_browser(script, { axe = true } = {}) {
    const [tally, admin] = process.argv.slice(2);
    if (!tally || !admin) {
        console.error(`usage: node tests/browser/${script} <tally> <tally-admin>`);
        return null;
    }
    const launch = await launcher();
    if (axe && !existsSync(axe_source)) skip("axe-core is not installed: run npm ci in the project's root");
    for (const binary of [tally, admin]) if (!existsSync(binary)) throw new Error(`no such program: ${binary}`);
    if (!(await wait_for_port(false, 60000))) throw new Error(`${host}:${port} stayed in use for a minute`);
    return { tally, admin, launch };
}

// The demo household with sessions on and its names published, the service started in it.
export async function demo_with_sessions(tally, admin) {
    const workdir = await demo_workdir(admin, async (dir, run) => run(admin, ["--db", "database/data.db", "publish-names"]));
    return { workdir, service: start_service(resolve(tally), workdir, { TALLY_SESSIONS: "on" }) };
}

// The steps of a run, given the browser and step(): once the service listens, with the artifacts'
// folder made and Chromium launched; whatever they come to ends in finish(). Gives the exit status.
export async function run_steps({ service, workdir, launch }, steps) {
    const { step, passed } = stepper();
    let browser = null;
    let error = null;
    try {
        await until_listening(service);
        await mkdir(artifacts, { recursive: true });
        browser = await launch();
        await steps({ browser, step });
    } catch (caught) {
        error = caught;
    }
    return finish({ error, browser, service, workdir, passed: passed() });
}

// The login form filled in and sent; what the page makes of it is the caller's to check.
export async function submit_login(page, name, password) {
    await page.locator("#login-name").fill(name);
    await page.locator("#login-password").fill(password);
    await page.locator("#login-submit").click();
}

// axe-core, run in the page as it stands: every violation it finds fails, named with the elements it
// found it on.
export const axe_source = join(repo, "node_modules", "axe-core", "axe.min.js");
export async function accessible(page, where) {
    if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ path: axe_source });
    const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
    const found = violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`);
    if (found.length > 0) throw new Error(`axe-core finds in ${where}:\n  ${found.join("\n  ")}`);
}
