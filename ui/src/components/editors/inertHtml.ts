// Mail bodies come from outside. They are read into a template's content, which runs nothing,
// loads nothing and fires no events, and lose every element and attribute that could run code before the editor
// sees them; the page's content policy refuses inline code as well.
const ACTIVE_ELEMENTS = "script, iframe, frame, frameset, object, embed, applet, noscript, template, meta, link, base, form";
const URL_ATTRIBUTES = ["href", "src", "action", "formaction", "xlink:href", "srcset"];

export function inertHtml(html: string): string {
  const template = document.createElement("template");
  template.innerHTML = html;
  const root = template.content;
  root.querySelectorAll(ACTIVE_ELEMENTS).forEach((el) => el.remove());
  root.querySelectorAll("*").forEach((el) => {
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const url = attr.value.replace(/\s/g, "").toLowerCase();
      // Inline images stay; a link or form may not lead to a script or a document of data.
      const scriptUrl =
        URL_ATTRIBUTES.includes(name) &&
        (url.startsWith("javascript:") || url.startsWith("vbscript:") || (name !== "src" && url.startsWith("data:")));
      if (name.startsWith("on") || scriptUrl) el.removeAttribute(attr.name);
    }
  });
  return template.innerHTML;
}
