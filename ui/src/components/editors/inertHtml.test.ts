import { MAIL_ATTACKS } from "../../test/mailAttacks";
import { inertHtml } from "./inertHtml";


// Nothing in the output may run, send or fetch, whatever the row.
function expectInert(out: string): void {
  expect(out).not.toMatch(/<(script|style|svg|math|iframe|frame|form|input|button|base|meta|link|object|embed|template|noscript)\b/i);
  expect(out).not.toMatch(/\son[a-z]+\s*=|srcdoc|srcset|http-equiv|style=|url\(|javascript|vbscript|\sid=|\sname=/i);
  const template = document.createElement("template");
  template.innerHTML = out;
  for (const a of template.content.querySelectorAll("[href]")) expect(a.getAttribute("href")).toMatch(/^(https?:|mailto:|tel:|#)/);
  for (const img of template.content.querySelectorAll("img[src]")) expect(img.getAttribute("src")).toMatch(/^data:image\//);
}

describe("inertHtml", () => {
  it.each(MAIL_ATTACKS)("$name: nothing active reaches the editor and the mail's text does", ({ html, kept }) => {
    const out = inertHtml(html);
    expectInert(out);
    const template = document.createElement("template");
    template.innerHTML = out;
    expect(template.content.textContent?.replace(/\s+/g, "")).toContain(kept.replace(/\s+/g, ""));
  });

  it("keeps a mail body's markup, safe links and inline images as they are", () => {
    const body =
      '<p>Hi <b>Ana</b>, <i>see</i> <u>the</u> <a href="https://example.com/inv">invoice</a> or <a href="mailto:sam@example.com">mail me</a>.</p>' +
      '<ul><li>one</li></ul><table><tbody><tr><td colspan="2">cell</td></tr></tbody></table>' +
      '<blockquote>quoted</blockquote><img src="data:image/png;base64,iVBORw0KGgo=" alt="logo">';
    expect(inertHtml(body)).toBe(body);
  });

  it("keeps the text of a dropped element but not its attributes", () => {
    expect(inertHtml('<p class="x" style="color:red" data-x="1" aria-label="l">Hi <font color="red">there</font></p>')).toBe("<p>Hi there</p>");
  });
});
