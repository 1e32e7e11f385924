// ESLint's rules for the page's modules and its tests (scripts/lint-page runs it): a name must be declared
// in the file or imported, or be one of the browser's; nothing is declared twice or made
// global by accident. The page has no globals of its own: what another file defines is
// imported, what the program or a test reaches is put on window by main.js.
// The tools live in build-deps/npm/ of the tree (scripts/setup installs them).
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../../build-deps/npm/', import.meta.url));
const globals = require('globals');

export default [
  {
    files: ['src/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': ['error', { typeof: true }],
      'no-redeclare': 'error',
      'no-implicit-globals': 'error',
      'no-import-assign': 'error',
    },
  },
  // The page's tests and their runner: node modules, held to the same rules.
  {
    files: ['test/**/*.mjs', 'run_tests.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': ['error', { typeof: true }],
      'no-redeclare': 'error',
      'no-import-assign': 'error',
    },
  },
];
