// The key that makes one tap one completion: a random UUID (RFC 9562, version 4), made at the click
// and sent as the request's Idempotency-Key, so that the service stores a resend of it only once.
// crypto.randomUUID() is there only in secure contexts; over plain HTTP to an address of the household's
// network the page makes the same form from crypto.getRandomValues(), which every context has.

/**
 * @param {Pick<Crypto, "getRandomValues"> & { randomUUID?: () => string }} [source]
 * @returns {string}
 */
export function new_key(source = globalThis.crypto) {
    if (typeof source.randomUUID === "function") return source.randomUUID();
    const bytes = source.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80;  // the variant of RFC 9562
    const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
