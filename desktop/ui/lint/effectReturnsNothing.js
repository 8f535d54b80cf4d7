// A callback whose result React keeps as a clean-up (an effect's, a ref
// callback's) returns nothing or a clean-up function it names, never what a
// call gave. `() => el.scrollIntoView()` breaks the page the day a browser
// lets `scrollIntoView` return a promise: React calls that promise when the
// effect is torn down. An async callback hands React a promise in the same way.

const EFFECT_HOOKS = new Set(['useEffect', 'useLayoutEffect', 'useInsertionEffect']);

function hookName(callee) {
  if (callee.type === 'Identifier') return callee.name;
  if (callee.type === 'MemberExpression' && !callee.computed && callee.property.type === 'Identifier') return callee.property.name;
  return null;
}

const isFunction = (node) => node?.type === 'ArrowFunctionExpression' || node?.type === 'FunctionExpression';

// What may stand after `return`: a function written in place, or a name that
// holds one (`return unsubscribe;`).
function isCleanUp(node) {
  if (isFunction(node)) return true;
  if (node.type === 'Identifier') return node.name !== 'undefined';
  if (node.type === 'ConditionalExpression') return isCleanUp(node.consequent) && isCleanUp(node.alternate);
  return false;
}

export const effectReturnsNothing = {
  meta: {
    type: 'problem',
    docs: { description: "An effect's or a ref callback's body returns nothing or a named clean-up function." },
    schema: [],
    messages: {
      expression: 'React keeps what this callback returns as its clean-up: write the body as a block that returns nothing.',
      async: 'An async callback returns a promise where React expects a clean-up: start the async work inside a plain callback.',
      value: 'Return nothing or a clean-up function here; name a clean-up that a call gives before returning it.',
    },
  },
  create(context) {
    const callbacks = new Set();
    const open = [];

    function check(callback) {
      if (!isFunction(callback)) return;
      if (callback.async) {
        context.report({ node: callback, messageId: 'async' });
      } else if (callback.body.type !== 'BlockStatement') {
        if (!isCleanUp(callback.body)) context.report({ node: callback.body, messageId: 'expression' });
      } else {
        callbacks.add(callback);
      }
    }

    return {
      CallExpression(node) {
        if (EFFECT_HOOKS.has(hookName(node.callee) ?? '')) check(node.arguments[0]);
      },
      JSXAttribute(node) {
        if (node.name.name === 'ref' && node.value?.type === 'JSXExpressionContainer') check(node.value.expression);
      },
      ':function'(node) {
        open.push(node);
      },
      ':function:exit'() {
        open.pop();
      },
      ReturnStatement(node) {
        if (!node.argument || !callbacks.has(open.at(-1))) return;
        if (!isCleanUp(node.argument)) context.report({ node: node.argument, messageId: 'value' });
      },
    };
  },
};

export default { rules: { 'effect-returns-nothing': effectReturnsNothing } };
