// A plain node:http server for bench/flood_load.sh to hold idle connections on beside the service:
// it answers every request with "ok" and, like the service, never times a connection out.
// usage: node bench/node_http_peer.mjs PORT
import http from "node:http";

const server = http.createServer((request, response) => {
  response.end("ok");
});
server.keepAliveTimeout = 0;
server.headersTimeout = 0;
server.requestTimeout = 0;
server.listen(Number(process.argv[2]), "127.0.0.1", () => console.log("listening"));
