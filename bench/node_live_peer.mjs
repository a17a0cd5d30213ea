// A plain node:http server of the same routes, for bench/live_streams.sh, beside the service: POST
// /login (any user, password "pw") sets a cookie of a random token kept in a Map; GET /events with a
// known cookie opens a stream (text/event-stream, a hello with an id, a comment every 25 s); POST
// /completeTask with a known cookie keeps the completion in a list, answers it as received and
// writes a change event to every open stream. What the service adds (the check of the completion in
// the same write, SQLite, the sessions in a file) it does not do: it is the floor, not a rival.
// usage: node bench/node_live_peer.mjs PORT
import { randomBytes } from "node:crypto";
import http from "node:http";

const sessions = new Map();
const streams = new Set();
const history = [];
let sequence = 0;
const epoch = randomBytes(8).toString("hex");

function cookie_of(request) {
  const match = /tally-session=([A-Za-z0-9_-]+)/.exec(request.headers.cookie ?? "");
  return match && sessions.has(match[1]) ? match[1] : null;
}

function read_body(request, done) {
  let body = "";
  request.on("data", (piece) => (body += piece));
  request.on("end", () => done(body));
}

const server = http.createServer((request, response) => {
  if (request.method === "POST" && request.url === "/login") {
    read_body(request, (body) => {
      const { name, password } = JSON.parse(body);
      if (password !== "pw") {
        response.writeHead(404).end();
        return;
      }
      const token = randomBytes(32).toString("base64url");
      sessions.set(token, name);
      response.writeHead(200, { "Content-Type": "application/json", "Set-Cookie": `tally-session=${token}; Path=/; HttpOnly` });
      response.end(JSON.stringify({ name }));
    });
    return;
  }
  if (request.method === "GET" && request.url === "/events") {
    if (!cookie_of(request)) {
      response.writeHead(401).end();
      return;
    }
    response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
    response.write(`id: ${epoch}-${sequence}\nevent: hello\ndata: {}\n\n`);
    streams.add(response);
    request.on("close", () => streams.delete(response));
    return;
  }
  if (request.method === "POST" && request.url === "/completeTask") {
    if (!cookie_of(request)) {
      response.writeHead(401).end();
      return;
    }
    read_body(request, (body) => {
      const completion = JSON.parse(body);
      history.push(completion);
      sequence += 1;
      const event = `id: ${epoch}-${sequence}\nevent: change\ndata: {"tables": ["history"]}\n\n`;
      for (const s of streams) s.write(event);
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify(completion, null, 4));
    });
    return;
  }
  response.writeHead(404).end();
});
setInterval(() => {
  for (const s of streams) s.write(": keep-alive\n\n");
}, 25000).unref();
server.keepAliveTimeout = 0;
server.headersTimeout = 0;
server.requestTimeout = 0;
server.listen(Number(process.argv[2]), "127.0.0.1", () => console.log("listening"));
