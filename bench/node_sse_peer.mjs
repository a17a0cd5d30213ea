// A plain node:http server of event streams for bench/event_streams.sh, beside the service's: GET
// /events opens a stream (text/event-stream, a comment every 25 s), POST /publish writes
// "data: <body>\n\n" to every open stream and answers how many it reached.
// usage: node bench/node_sse_peer.mjs PORT
import http from "node:http";

const streams = new Set();
const server = http.createServer((request, response) => {
  if (request.url === "/events") {
    response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    response.flushHeaders();
    streams.add(response);
    request.on("close", () => streams.delete(response));
    return;
  }
  if (request.url === "/publish") {
    let body = "";
    request.on("data", (piece) => (body += piece));
    request.on("end", () => {
      const event = `data: ${body}\n\n`;
      for (const s of streams) s.write(event);
      response.end(String(streams.size));
    });
    return;
  }
  response.end("ok");
});
setInterval(() => {
  for (const s of streams) s.write(":\n\n");
}, 25000).unref();
server.keepAliveTimeout = 0;
server.headersTimeout = 0;
server.requestTimeout = 0;
server.listen(Number(process.argv[2]), "127.0.0.1", () => console.log("listening"));
