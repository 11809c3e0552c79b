// The helpers that every part of the shell script uses. Joined first; each part after it is one
// object (its style, its build function, its language function) and touches the others only
// through those objects.
//
// The shell's own references to the DOM functions it calls on the page's nodes, taken from the
// prototypes while this script runs at the start of the document, before the page's markup and
// scripts exist. A named element of the markup shadows the document's member of the same name
// (an <img name="body"> is `document.body`, a <form name="addEventListener"> is
// `document.addEventListener`), and a form's controls shadow the form's own members; so the
// shell never reads a function or an attribute from the document or from a node of the page
// that may be a form, it calls these on them. Its own nodes and the document's html, head and
// body elements, whose members nothing can shadow, are used directly.

const doc = document;
const apply = Reflect.apply;

// A prototype's method as a function of its target and the method's arguments.
function methodOf(prototype, name) {
  const method = prototype[name];
  return (target, ...args) => apply(method, target, args);
}

// A prototype's attribute as a function of its target.
function getterOf(prototype, name) {
  const get = Object.getOwnPropertyDescriptor(prototype, name).get;
  return target => apply(get, target, []);
}

const listen = methodOf(EventTarget.prototype, 'addEventListener');
const contains = methodOf(Node.prototype, 'contains');
const cloneNode = methodOf(Node.prototype, 'cloneNode');
const insertBefore = methodOf(Node.prototype, 'insertBefore');
const parentNodeOf = getterOf(Node.prototype, 'parentNode');
const parentElementOf = getterOf(Node.prototype, 'parentElement');
const nextSiblingOf = getterOf(Node.prototype, 'nextSibling');
const textOf = getterOf(Node.prototype, 'textContent');
const closest = methodOf(Element.prototype, 'closest');
const boxOf = methodOf(Element.prototype, 'getBoundingClientRect');
const getAttribute = methodOf(Element.prototype, 'getAttribute');
const hasAttribute = methodOf(Element.prototype, 'hasAttribute');
const setAttribute = methodOf(Element.prototype, 'setAttribute');
const removeAttribute = methodOf(Element.prototype, 'removeAttribute');
const selectFirst = methodOf(Element.prototype, 'querySelector');
const selectAll = methodOf(Element.prototype, 'querySelectorAll');
const elementsByTag = methodOf(Element.prototype, 'getElementsByTagName');
const tagNameOf = getterOf(Element.prototype, 'tagName');
const childrenOf = getterOf(Element.prototype, 'children');
const firstElementChildOf = getterOf(Element.prototype, 'firstElementChild');
const htmlStyleOf = getterOf(HTMLElement.prototype, 'style');

// Only a form has members that its content can shadow, and a form is an HTML element.
function styleOf(element) {
  return element instanceof HTMLElement ? htmlStyleOf(element) : element.style;
}

const documentElementOf = getterOf(Document.prototype, 'documentElement');
const headOf = getterOf(Document.prototype, 'head');
const bodyOf = getterOf(Document.prototype, 'body');
const createElement = methodOf(Document.prototype, 'createElement');
const createElementNS = methodOf(Document.prototype, 'createElementNS');
const createTreeWalker = methodOf(Document.prototype, 'createTreeWalker');
const elementById = methodOf(Document.prototype, 'getElementById');
const activeElementOf = getterOf(Document.prototype, 'activeElement');
const htmlFocus = methodOf(HTMLElement.prototype, 'focus');

// The page's element may be a form, whose controls shadow its members, or an svg element.
function focusElement(element) {
  if (element instanceof HTMLElement)
    htmlFocus(element);
  else if (typeof element.focus === 'function')
    element.focus();
}
const selectAllInDocument = methodOf(Document.prototype, 'querySelectorAll');

const hasOwn = Object.prototype.hasOwnProperty;
const root = documentElementOf(doc);

const SVG_NS = 'http://www.w3.org/2000/svg';
const SEARCH_INTERVAL_MS = 500;
const SEARCH_RETRIES = 30;

function invoke(command, args) {
  try {
    return Promise.resolve(window.__SHELL__.core.invoke(command, args || {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

// For calls whose outcome the page cannot act on (theme, drag, notifications).
function invokeQuietly(command, args) {
  invoke(command, args).catch(() => {});
}

// Every text reaches the page through textContent or nodeValue, never as markup.
function make(tag, id, className) {
  const element = createElement(doc, tag);
  if (id)
    element.id = id;
  if (className)
    element.className = className;
  return element;
}

function appendShapes(svg, shapes, extra) {
  for (const [tag, attributes] of shapes) {
    const node = createElementNS(doc, SVG_NS, tag);
    for (const [name, value] of Object.entries({ ...attributes, ...extra }))
      node.setAttribute(name, value);
    svg.appendChild(node);
  }
}

function drawIcon(size, strokeWidth, shapes) {
  const svg = createElementNS(doc, SVG_NS, 'svg');
  const attributes = { width: size, height: size, viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
    'stroke-width': strokeWidth, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' };
  for (const [name, value] of Object.entries(attributes))
    svg.setAttribute(name, String(value));
  appendShapes(svg, shapes);
  return svg;
}

// Shift+Tab reaches the page as the X key ISO_Left_Tab, which the engine names "Unidentified";
// its physical key is still Tab.
function isTabKey(event) {
  return event.key === 'Tab' || event.code === 'Tab';
}

// Runs `attempt` now and, while it reports no success, again every SEARCH_INTERVAL_MS up to
// SEARCH_RETRIES more times: the mail application builds its markup after this script starts.
function retryUntilFound(attempt) {
  let retriesLeft = SEARCH_RETRIES;
  const step = () => {
    if (!attempt() && retriesLeft-- > 0)
      setTimeout(step, SEARCH_INTERVAL_MS);
  };
  step();
}
