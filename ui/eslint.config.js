// Lint rules of the pages, their tests and the screenshot script (npm run check).
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["ui/**/*.js"],
    languageOptions: { sourceType: "module", globals: globals.browser },
  },
  {
    files: ["ui/**/*.mjs"],
    languageOptions: { sourceType: "module", globals: globals.node },
  },
  {
    // Tests run in node, and hand functions to the page that run there.
    files: ["tests/pages/**/*.mjs", "scripts/screenshots/**/*.mjs"],
    languageOptions: { sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["tests/pages/fake-core.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    rules: {
      "no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
      eqeqeq: ["error", "always", { null: "ignore" }],
      "no-var": "error",
      "prefer-const": "error",
    },
  },
];
