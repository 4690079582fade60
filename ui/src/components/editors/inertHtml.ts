import DOMPurify from "dompurify";

// Mail bodies come from outside. Only what a mail body needs survives: text markup, lists, tables,
// links that lead to a web page, a mail address or a phone number, and images carried inside the
// mail itself. Everything that could run code, send a form or fetch from elsewhere (scripts, event
// attributes, styles, frames, forms, SVG and MathML, remote images) is gone before the editor sees
// it; the page's content policy stands behind this.
const MAIL_TAGS = [
  "a", "abbr", "b", "blockquote", "br", "caption", "cite", "code", "col", "colgroup", "dd", "del",
  "div", "dl", "dt", "em", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "ins", "kbd", "li",
  "mark", "ol", "p", "pre", "q", "s", "small", "span", "strike", "strong", "sub", "sup", "table",
  "tbody", "td", "tfoot", "th", "thead", "tr", "u", "ul",
];
const MAIL_ATTRIBUTES = ["href", "src", "alt", "title", "colspan", "rowspan", "dir"];
// Checked after DOMPurify has taken white space and control characters out of the value.
const LINK_SCHEMES = /^(?:https?:|mailto:|tel:|#)/i;
const INLINE_IMAGE = /^data:image\//i;

const purifier = DOMPurify();
// An image may only show what the mail carries: a remote one would tell the sender the mail was read.
purifier.addHook("afterSanitizeAttributes", (node) => {
  if (node.nodeName === "IMG" && !INLINE_IMAGE.test(node.getAttribute("src") ?? "")) node.removeAttribute("src");
});

const CONFIG = {
  ALLOWED_TAGS: MAIL_TAGS,
  ALLOWED_ATTR: MAIL_ATTRIBUTES,
  ALLOWED_URI_REGEXP: LINK_SCHEMES,
  // Values that are no address at all, which DOMPurify would otherwise hold to the link schemes.
  ADD_URI_SAFE_ATTR: ["colspan", "rowspan", "dir"],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
};

export function inertHtml(html: string): string {
  return purifier.sanitize(html, CONFIG);
}

// The same for the nodes of an inert document's body (one from DOMParser or openInertDocument,
// where nothing runs or loads): they come back made inert, in a fragment of a document of
// DOMPurify's own. A long body is made inert a run of its top-level nodes at a time this way, so no
// one task takes all of it.
export function inertNodes(body: HTMLElement): DocumentFragment {
  return purifier.sanitize(body, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) ?? new DocumentFragment();
}

const KEPT_TAGS = new Set(MAIL_TAGS);

// Whether an element of an inert body, under the body or under another such element, may be made
// inert as its bare tags and its children apart, in runs of any size: an allowed HTML element that
// holds an element. The sanitizer keeps such an element with only its attributes changed, and
// decides on each child by that child alone and the parent's namespace, so the result is the one
// it gives for the element whole. A long body's huge element is taken apart so.
export function takenApart(el: Element): boolean {
  return el.namespaceURI === "http://www.w3.org/1999/xhtml" && KEPT_TAGS.has(el.localName) && el.firstElementChild !== null;
}

// A document with no browsing context, open for writing: a long body is written into it a part a
// task. Nothing in it runs (scripting is off where there is no browsing context) and nothing loads,
// and its parser takes the parts as it would the whole text, wherever a part ends, so the body
// parses as DOMParser would parse it. Close it after the last part; its body then holds the nodes.
export function openInertDocument(): Document {
  const doc = document.implementation.createHTMLDocument("");
  doc.open();
  return doc;
}
