// The page's lint: JavaScript's and TypeScript's recommended rules and React's rules of hooks (a hook's
// dependency list that misses a value it reads runs an effect on stale state). Run as the page.eslint test;
// every rule either fails it or is off, with the reason beside it.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    // As the type check's noUnusedParameters: a leading underscore names a parameter left unused on purpose.
    rules: { '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }] },
  },
  {
    // The page and the tests that render it (the browser tests drive Chromium and render nothing).
    files: ['src/**/*.{ts,tsx}', 'tests/unit/**/*.{ts,tsx}', 'tests/support/**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat.recommended],
    rules: {
      // A missed dependency is a fault, not a hint.
      'react-hooks/exhaustive-deps': 'error',
      // The page keeps the latest callback or value in a ref written during render (useEvent,
      // useSettingsReset, the window title's text) so that a long-lived subscription calls the newest one
      // without subscribing again; this rule forbids that idiom wholesale.
      'react-hooks/refs': 'off',
      // The page takes a stored or incoming value in an effect after the first render on purpose (the
      // first render works on the defaults, then the stored channel, accent or tab takes over); the one
      // further render is what those effects are for.
      'react-hooks/set-state-in-effect': 'off',
    },
  },
  {
    // Test probes hand a hook's value out to the test through a variable of the test file.
    files: ['tests/unit/**/*.{ts,tsx}'],
    rules: { 'react-hooks/globals': 'off' },
  },
  {
    // Node scripts; the functions they hand to page.evaluate run in the browser.
    files: ['scripts/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
