// @vitest-environment node
import { RuleTester } from 'eslint';
import tseslint from 'typescript-eslint';
import { afterAll, describe, it } from 'vitest';
import { effectReturnsNothing } from './effectReturnsNothing.js';

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.afterAll = afterAll;

const tester = new RuleTester({
  languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
});

const error = (messageId) => ({ errors: [{ messageId }] });

tester.run('effect-returns-nothing', effectReturnsNothing, {
  valid: [
    'useEffect(() => { end.current?.scrollIntoView({ block: "end" }); }, [data]);',
    'useEffect(() => { if (!form) return; const remove = form.add(x); return remove; }, [form]);',
    'useEffect(() => { const t = setInterval(tick, 1000); return () => clearInterval(t); }, []);',
    'useEffect(() => () => clearTimeout(timer.current), []);',
    'React.useLayoutEffect(function () { measure(); }, []);',
    // A function inside the effect returns what it likes.
    'useEffect(() => { items.forEach((i) => i.run()); const f = () => compute(); f(); }, []);',
    'const a = <div ref={(el) => { box.current = el; }} />;',
    'const a = <div ref={box} />;',
    // Other hooks' callbacks give values.
    'const v = useMemo(() => compute(a), [a]);',
    'const f = useCallback(() => el.scrollIntoView(), []);',
  ],
  invalid: [
    { code: 'useEffect(() => end.current?.scrollIntoView({ block: "end" }), [data]);', ...error('expression') },
    { code: 'useEffect(() => setActive(-1), [result]);', ...error('expression') },
    { code: 'useEffect(() => onBadgeRefresh(refresh), [refresh]);', ...error('expression') },
    { code: 'React.useEffect(() => void load(), []);', ...error('expression') },
    { code: 'useLayoutEffect(() => (x = 1), []);', ...error('expression') },
    { code: 'useEffect(async () => { await load(); }, []);', ...error('async') },
    { code: 'useEffect(() => { if (!form) return; return form.add(x); }, [form]);', ...error('value') },
    { code: 'useEffect(function () { return fetchAll(); }, []);', ...error('value') },
    { code: 'useInsertionEffect(() => { return 1; });', ...error('value') },
    { code: 'const a = <div ref={(el) => (anchors.current[b] = el)} />;', ...error('expression') },
    { code: 'const a = <div ref={(el) => el?.focus()} />;', ...error('expression') },
  ],
});
