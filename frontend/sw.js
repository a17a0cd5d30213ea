// The page's service worker: it keeps the page's own files, so that the page opens while the service
// cannot be reached. A file is asked of the service first, so that a new version shows at once, and
// the kept copy answers when the service does not. The service's JSON routes are never answered from
// here: what the ledger holds only the service can say, and the page says how old what it shows is.
//
// This file lies in frontend/, which the service also loads as templates: it must never hold two
// opening braces in a row.

const cache_name = "tally-page-v1";

// Every file the page loads: page_files, from the list that tools/gen_page_files.mjs makes.
importScripts("/frontend/page_files.js");
/* global page_files */

// the worker's own scope, as its events and methods are typed
const worker = /** @type {ServiceWorkerGlobalScope} */ (/** @type {unknown} */ (self));

// files that are kept once they have been fetched, but may be missing (tally-admin writes them)
const data_files = ["/scripts/people.json", "/scripts/schedule.json"];

worker.addEventListener("install", (event) => {
    event.waitUntil((async () => {
        const cache = await caches.open(cache_name);
        await cache.addAll(page_files.map((path) => new Request(path, { cache: "reload", credentials: "same-origin" })));
        // the names and schedules too, where there are any: the page may have asked for them before
        // this worker looked after it
        await Promise.all(data_files.map(async (path) => {
            try {
                const response = await fetch(new Request(path, { cache: "reload", credentials: "same-origin" }));
                if (response.ok) await cache.put(path, response);
            } catch {
                // kept the next time the page asks for it
            }
        }));
        await worker.skipWaiting();
    })());
});

worker.addEventListener("activate", (event) => {
    event.waitUntil((async () => {
        for (const name of await caches.keys()) {
            if (name !== cache_name) await caches.delete(name);
        }
        await worker.clients.claim();
    })());
});

// The page is kept under /frontend/ whatever its query; its files by their paths.
/**
 * @param {URL} url
 * @returns {string | null}
 */
function kept_path(url) {
    if (url.origin !== worker.location.origin) return null;
    if (url.pathname === "/frontend/") return "/frontend/";
    if (page_files.includes(url.pathname) || data_files.includes(url.pathname)) return url.pathname;
    return null;
}

worker.addEventListener("fetch", (event) => {
    const request = event.request;
    if (request.method !== "GET") return;
    const path = kept_path(new URL(request.url));
    if (path === null) return;
    event.respondWith((async () => {
        const cache = await caches.open(cache_name);
        try {
            const response = await fetch(request);
            if (response.ok) await cache.put(path, response.clone());
            return response;
        } catch (error) {
            const kept = await cache.match(path);
            if (kept) return kept;
            throw error;
        }
    })());
});
