import { inertHtml } from "./inertHtml";

describe("inertHtml", () => {
  it("drops scripts, event attributes and script URLs and keeps the text and its markup", () => {
    const out = inertHtml(
      '<p onclick="x()">Hi <b>Ana</b></p><script>bad()</script><img src="/a.png" onerror="bad()">' +
        '<a href=" JaVaScript:bad()">link</a><a href="https://example.com/">ok</a><iframe src="/x"></iframe>',
    );
    expect(out).toBe('<p>Hi <b>Ana</b></p><img src="/a.png"><a>link</a><a href="https://example.com/">ok</a>');
  });
});
