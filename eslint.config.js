// The page's lint: ESLint's recommended rules over the page's scripts, its service worker and the
// tools and tests written for node, with the globals of where each runs.

import js from "@eslint/js";
import globals from "globals";

// The page keeps its state in one place: a module-level `let` or `var` elsewhere is state that no view
// is told about.
const no_module_state = {
    selector: "Program > VariableDeclaration[kind=/^(let|var)$/]",
    message: "Module-level mutable state belongs in scripts/state.js (or the outbox's storage).",
};

export default [
    // the tests are node's and the browser tests' own (their page.evaluate bodies run in the page)
    { ignores: ["build*/", "node_modules/", "tests/", "bench/", "deploy/"] },
    js.configs.recommended,
    {
        rules: {
            eqeqeq: ["error", "always", { null: "ignore" }],
            "no-var": "error",
            "prefer-const": "error",
            "no-unused-vars": ["error", { args: "after-used", argsIgnorePattern: "^_", caughtErrors: "none" }],
        },
    },
    {
        files: ["scripts/**/*.js"],
        languageOptions: { sourceType: "module", globals: globals.browser },
        rules: { "no-restricted-syntax": ["error", no_module_state] },
    },
    { files: ["scripts/outbox.js"], rules: { "no-restricted-syntax": "off" } },
    {
        files: ["frontend/**/*.js"],
        languageOptions: { sourceType: "script", globals: globals.serviceworker },
    },
    {
        files: ["tools/**/*.mjs", "eslint.config.js"],
        languageOptions: { sourceType: "module", globals: globals.node },
    },
];
