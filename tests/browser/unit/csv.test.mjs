// The export: RFC 4180 records with every field quoted and CRLF line ends, the names the page shows,
// and text that a spreadsheet would run as a formula kept as text. A field that breaks its quoting
// shifts every column after it, in every later record.

import assert from "node:assert/strict";
import { test } from "node:test";
import { csv_text, defuse, history_csv } from "../../../scripts/csv.js";
import { pair_reversals } from "../../../scripts/reversals.js";

test("fields are quoted, quotes doubled, line breaks kept inside the field, records end in CRLF", () => {
    const records = [
        ["plain", "with, comma", 'say "hi"', '"', ""],
        ["two\nlines", "cr\rlf\r\n", "ünïcödé ✓", 42, -7],
    ];
    assert.equal(csv_text(records),
        '"plain","with, comma","say ""hi""","""",""\r\n' +
        '"two\nlines","cr\rlf\r\n","ünïcödé ✓","42","-7"\r\n');
    assert.equal(csv_text([]), "");
});

test("text that a spreadsheet would run as a formula is kept as text", () => {
    const cases = [
        ["=1+1", "'=1+1"], ["+44 20", "'+44 20"], ["-5 for breakage", "'-5 for breakage"], ["@SUM(A1)", "'@SUM(A1)"],
        ["\t=cmd", "'\t=cmd"], ["\r=cmd", "'\r=cmd"],
        ["Dishes", "Dishes"], ["a=b", "a=b"], [" =x", " =x"], ["", ""], ["'quoted", "'quoted"],
    ];
    for (const [text, want] of cases) assert.equal(defuse(text), want, JSON.stringify(text));
});

test("the history with names, task names, points, the stored time and which entries were taken back", () => {
    const history = [
        { uid: 1, tid: 1, time: "2024-05-01T19:00:00.000Z", pointsGained: 10 },
        { uid: 2, tid: 2, time: "yesterday", pointsGained: 3 },
        { uid: 1, tid: 1, time: "2024-05-01T19:05:00.000Z", pointsGained: -10 },
        { uid: 9, tid: 7, time: "", pointsGained: -2 },
    ];
    const users = new Map([[1, "alice"], [2, 'Bob "the builder", jr']]);
    const tasks = new Map([[1, "Dishes"], [2, "=HYPERLINK(\"http://x\")"]]);
    const text = history_csv(history, pair_reversals(history),
        (uid) => users.get(uid) ?? `User ${uid}`, (tid) => tasks.get(tid) ?? `Task ${tid}`);
    assert.equal(text, [
        '"time","uid","user","tid","task","points","status"',
        '"2024-05-01T19:00:00.000Z","1","alice","1","Dishes","10","taken back"',
        '"yesterday","2","Bob ""the builder"", jr","2","\'=HYPERLINK(""http://x"")","3",""',
        '"2024-05-01T19:05:00.000Z","1","alice","1","Dishes","-10","reversal"',
        '"","9","User 9","7","Task 7","-2",""',
        "",
    ].join("\r\n"));
});
