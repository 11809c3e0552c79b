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
const selectAllInDocument = methodOf(Document.prototype, 'querySelectorAll');
