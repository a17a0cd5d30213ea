// A stand-in for the service while it cannot run: the same JSON interface on the same port, the front
// end's files served raw (the page is not rendered, which a page without template actions does not
// notice), and the data in memory with the demo's three users. It answers as the service does where the
// page can tell: indented JSON, 400 bodies labelled text/plain, 304 without a body, null for an empty list.
// With { sessions: true } (--sessions) it stands in for the service with sessions: a cookie from the
// login, 401 without it, GET /session and POST /logout, a member's completions only their own, tasks
// added by admins only, Idempotency-Key replies kept per user, and GET /events, the stream of changes
// (server.mock.change(tables) sends one as another writer of the file would).
//
//   node tests/browser/mock-server.mjs [root] [port] [--sessions]     root: the folder holding frontend/ and scripts/

import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const types = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".svg": "image/svg+xml",
    ".json": "application/json",
    ".webmanifest": "application/manifest+json",
    ".png": "image/png",
};

function indented(value) {
    return JSON.stringify(value, null, 4).replace(/[<>&\u2028\u2029]/g,
        (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

// Decodes as the service's binding does where the page can meet it: a non-object fails, null binds
// nothing, each member must have the right kind, and unknown members are skipped.
function bind(text, record, kinds) {
    let value;
    try {
        value = JSON.parse(text);
    } catch {
        return false;
    }
    if (value === null) return true;
    if (typeof value !== "object" || Array.isArray(value)) return false;
    let ok = true;
    for (const [key, v] of Object.entries(value)) {
        const kind = kinds[key];
        if (!kind || v === null) continue;
        if (kind === "int" ? Number.isSafeInteger(v) : typeof v === "string") record[key] = v;
        else ok = false;
    }
    return ok;
}

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function start_mock(root, port = 8080, host = "127.0.0.1", { sessions = false } = {}) {
    const users = [
        { uid: 1, name: "alice", password: "alice-pass", role: "admin" },
        { uid: 2, name: "bob", password: "bob-pass", role: "member" },
        { uid: 3, name: "carol", password: "carol-pass", role: "member" },
    ];
    const tasks = [
        { tid: 1, name: "Wash the dishes", points: 5 },
        { tid: 2, name: "Take out the rubbish", points: 3 },
        { tid: 3, name: "Clean the bathroom", points: 10 },
    ];
    // empty, as in the demo database: the browser test puts in the completions it counts on
    const history = [];

    function reply(res, status, value, type = "application/json; charset=utf-8") {
        if (status === 304) {
            res.writeHead(304);
            res.end();
            return;
        }
        const body = value === undefined ? "" : indented(value);
        res.writeHead(status, { "Content-Type": type, "Content-Length": Buffer.byteLength(body) });
        res.end(body);
    }

    async function serve_file(res, dir, rest) {
        const base = resolve(root, dir);
        // a folder is served as its index.html, as the service's file server does
        const path = join(base, normalize("/" + rest), rest === "" || rest.endsWith("/") ? "index.html" : "");
        try {
            const data = await readFile(path);
            res.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
            res.end(data);
        } catch {
            res.writeHead(404);
            res.end();
        }
    }

    // with sessions: token -> uid; per uid, Idempotency-Key -> the first reply; the open streams
    const tokens = new Map();
    const kept = new Map();
    const streams = new Set();
    const epoch = Date.now().toString(36);
    let sequence = 0;
    const refuse = (res, status, error, message) => reply(res, status, { error, message });
    const session_user = (req) => {
        const token = /(?:^|;\s*)tally-session=([^;]+)/.exec(req.headers.cookie ?? "")?.[1];
        return users.find((u) => u.uid === tokens.get(token));
    };
    function change(tables) {
        sequence += 1;
        for (const res of streams) res.write(`id: ${epoch}-${sequence}\nevent: change\ndata: ${JSON.stringify({ tables })}\n\n`);
    }

    const routes = {
        "POST /login"(res, body) {
            const input = { name: "", password: "" };
            if (!bind(body, input, { name: "text", password: "text" })) {
                return reply(res, 400, { name: input.name, password: "" }, "text/plain; charset=utf-8");
            }
            const user = users.find((u) => u.name === input.name);
            if (!user || user.password !== input.password) return reply(res, 404, { name: input.name, password: "" });
            if (sessions) {
                const token = Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
                tokens.set(token, user.uid);
                res.setHeader("Set-Cookie", `tally-session=${token}; Path=/; HttpOnly; SameSite=Strict`);
            }
            reply(res, 200, { uid: user.uid, name: user.name, role: user.role });
        },
        "GET /getTasks"(res) {
            reply(res, 200, { tasks: tasks.length ? tasks : null });
        },
        "POST /addTask"(res, body, req) {
            if (sessions && session_user(req).role !== "admin") return refuse(res, 403, "admins-only", "Only an admin can add tasks.");
            const task = { tid: 0, name: "", points: 0 };
            if (!bind(body, task, { tid: "int", name: "text", points: "int" })) {
                return reply(res, 400, task, "text/plain; charset=utf-8");
            }
            // lets a test see the store refuse an insert
            if (task.name === "Refused") return reply(res, 304);
            tasks.push({ tid: tasks.length + 1, name: task.name, points: task.points });
            reply(res, 200, task);
            if (sessions) change(["tasks"]);
        },
        "POST /completeTask"(res, body, req) {
            const entry = { uid: 0, tid: 0, time: "", pointsGained: 0 };
            if (!bind(body, entry, { uid: "int", tid: "int", time: "text", pointsGained: "int" })) {
                return reply(res, 400, entry, "text/plain; charset=utf-8");
            }
            if (!sessions) {
                history.push({ ...entry });
                return reply(res, 200, entry);
            }
            const user = session_user(req);
            const key = req.headers["idempotency-key"];
            if (key !== undefined && !uuid.test(key)) return refuse(res, 400, "bad-idempotency-key", "Idempotency-Key must be a UUID.");
            const mine = kept.get(user.uid) ?? new Map();
            kept.set(user.uid, mine);
            if (key !== undefined && mine.has(key)) {
                const first = mine.get(key);
                return reply(res, first.status, first.value);
            }
            let answer;
            if (user.role !== "admin" && entry.uid !== user.uid) {
                answer = { status: 403, value: { error: "not-yours", message: "A member records only their own completions." } };
            } else {
                history.push({ ...entry });
                answer = { status: 200, value: entry };
            }
            if (key !== undefined) mine.set(key, answer);
            reply(res, answer.status, answer.value);
            if (answer.status === 200) change(["history"]);
        },
        "GET /session"(res, body, req) {
            if (!sessions) return reply(res, 404, undefined);
            const user = session_user(req);
            reply(res, 200, { uid: user.uid, name: user.name, role: user.role });
        },
        "POST /logout"(res, body, req) {
            const token = /(?:^|;\s*)tally-session=([^;]+)/.exec(req.headers.cookie ?? "")?.[1];
            tokens.delete(token);
            res.writeHead(204, { "Set-Cookie": "tally-session=; Path=/; Max-Age=0" });
            res.end();
        },
        "GET /events"(res, body, req) {
            res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
            const last = req.headers["last-event-id"];
            res.write(`id: ${epoch}-${sequence}\nevent: hello\ndata: {}\n\n`);
            if (last !== undefined && last !== `${epoch}-${sequence}`) {
                res.write(`id: ${epoch}-${sequence}\nevent: change\ndata: {"tables": ["history", "tasks", "users", "schedules"]}\n\n`);
            }
            streams.add(res);
            res.on("close", () => streams.delete(res));
        },
        "GET /getHistory"(res) {
            reply(res, 200, { history: history.length ? history : null });
        },
    };

    const gated = new Set(["/getTasks", "/getHistory", "/addTask", "/completeTask", "/session", "/logout", "/events", "/scripts/people.json"]);
    const server = createServer((req, res) => {
        const chunks = [];
        req.on("data", (c) => chunks.push(c));
        req.on("end", () => {
            const path = new URL(req.url, "http://mock").pathname;
            const body = Buffer.concat(chunks).toString("utf8");
            const route = routes[`${req.method} ${path}`];
            if (sessions && gated.has(path) && !session_user(req)) return refuse(res, 401, "no-session", "Log in first.");
            if (route && (sessions || path !== "/events") && (sessions || path !== "/logout")) return route(res, body, req);
            if (req.method === "GET" && path === "/") return serve_file(res, "frontend", "index.html");
            if (req.method === "GET" || req.method === "HEAD") {
                for (const dir of ["frontend", "scripts"]) {
                    if (path.startsWith(`/${dir}/`)) return serve_file(res, dir, path.slice(dir.length + 2));
                }
            }
            res.writeHead(404, { "Content-Type": "text/plain" });
            res.end("404 page not found");
        });
    });
    server.mock = {
        change, tasks, history,
        end_streams: () => { for (const res of streams) res.destroy(); },
        end_sessions: (uid) => { for (const [token, owner] of tokens) if (owner === uid) tokens.delete(token); },
    };
    return new Promise((done, fail) => {
        server.once("error", fail);
        server.listen(port, host, () => done(server));
    });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const args = process.argv.slice(2).filter((a) => !a.startsWith("--"));
    const root = args[0] ?? resolve(fileURLToPath(import.meta.url), "../../..");
    const port = Number(args[1] ?? 8080);
    await start_mock(root, port, "127.0.0.1", { sessions: process.argv.includes("--sessions") });
    console.log(`mock service on http://127.0.0.1:${port}/ serving ${root}`);
}
