// The linter of the front end, its tests and the benchmarks' scripts (scripts/check-web-format.sh
// runs it): eslint's recommended rules, with the globals each kind of file really has.
import js from '@eslint/js';
import globals from 'globals';

export default [
  // Not ours, or not source: installed packages, build folders, the face library's bundle and
  // models that the build copies in.
  { ignores: ['node_modules/', 'build/', 'web/vendor/', 'web/models/', '**/*.min.js'] },
  js.configs.recommended,
  {
    rules: {
      // An unused argument before a used one keeps a documented signature; `_` marks one on purpose.
      'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_', caughtErrors: 'all' }],
    },
  },
  // The page: modules in the browser.
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
  },
  // Plain scripts, not modules: the page's start-up guard and the script the shell injects.
  {
    files: ['web/boot.js', 'web/inject/bridge.js'],
    languageOptions: { sourceType: 'script' },
  },
  // Node scripts: the tests, the benchmarks and this file. Those that drive a browser hand it
  // functions that run there, so the browser's globals are known as well.
  {
    files: ['**/*.mjs', 'eslint.config.js'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser },
    },
  },
];
