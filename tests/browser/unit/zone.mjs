// Runs a function with the process in another time zone: node reads TZ again when it is assigned, so
// the page's modules see the zone as a browser in that zone would. The zone in force before is put
// back afterwards, even when the function throws.
export function in_zone(zone, body) {
    const before = process.env.TZ;
    process.env.TZ = zone;
    try {
        return body();
    } finally {
        if (before === undefined) delete process.env.TZ;
        else process.env.TZ = before;
    }
}
