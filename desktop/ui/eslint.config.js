// The interface's lint: the recommended JavaScript and TypeScript rules, the
// rules of hooks, our own rule that a callback whose result React keeps as a
// clean-up (an effect's, a ref callback's) returns nothing but that clean-up,
// and no date or time input of the engine's own.
// ctest runs it as ui_lint; any finding fails the run.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import local from './lint/effectReturnsNothing.js';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'e2e/'] },
  {
    files: ['**/*.{ts,tsx,js}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks, local },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'local/effect-returns-nothing': 'error',
      // The engine's own date and time inputs show its locale's form; dates
      // and times are typed in DateField and DateTimeField.
      'no-restricted-syntax': [
        'error',
        {
          selector: "JSXAttribute[name.name='type'] Literal[value=/^(date|datetime-local|time|month|week)$/]",
          message: 'Use DateField or DateTimeField: the engine\'s date inputs follow its locale, not German.',
        },
      ],
    },
  },
);
