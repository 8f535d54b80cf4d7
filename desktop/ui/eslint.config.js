// The interface's lint: the recommended JavaScript and TypeScript rules, the
// rules of hooks, our own rule that a callback whose result React keeps as a
// clean-up (an effect's, a ref callback's) returns nothing but that clean-up,
// no date or time input of the engine's own, and no reading of the machine's
// clock zone outside lib/berlinTime.ts.
// ctest runs it as ui_lint; any finding fails the run.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import local from './lint/effectReturnsNothing.js';

// The engine's date and time inputs show its locale's form; dates and times
// are typed in DateField and DateTimeField.
const ENGINE_DATE_INPUTS = {
  selector: "JSXAttribute[name.name='type'] Literal[value=/^(date|datetime-local|time|month|week)$/]",
  message: 'Use DateField or DateTimeField: the engine\'s date inputs follow its locale, not German.',
};

// The organisation's calendar is Europe/Berlin whatever zone the machine runs
// in; the engine's local-time getters and setters, its local constructor and
// its formatters without a zone follow the machine. lib/berlinTime.ts is the
// one module that may use them.
const CLOCK = 'the organisation\'s calendar is Berlin\'s: use lib/berlinTime.ts (wallClock, atWallClock, berlinFormat), lib/calendar.ts or lib/format.ts.';
const MACHINE_ZONE = [
  {
    selector:
      'MemberExpression[property.name=/^(get|set)(FullYear|Month|Date|Day|Hours|Minutes|Seconds|Milliseconds|Year)$|^getTimezoneOffset$|^to(LocaleDate|LocaleTime|Date|Time)String$/]',
    message: `These read the machine's time zone; ${CLOCK}`,
  },
  { selector: "NewExpression[callee.name='Date'][arguments.length>1]", message: `new Date(year, month, …) reads the machine's time zone; ${CLOCK}` },
  { selector: "MemberExpression[object.name='Intl'][property.name='DateTimeFormat']", message: `Intl.DateTimeFormat formats in the machine's time zone; ${CLOCK}` },
];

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
      'no-restricted-syntax': ['error', ENGINE_DATE_INPUTS, ...MACHINE_ZONE],
    },
  },
  {
    files: ['src/lib/berlinTime.ts'],
    rules: { 'no-restricted-syntax': ['error', ENGINE_DATE_INPUTS] },
  },
);
