import { readPageToken } from "./pageToken";

describe("readPageToken", () => {
  it.each([
    ['<meta name="csrf-token" content="__CSRF_TOKEN__">', ""],
    ['<meta name="csrf-token" content="">', ""],
    ["", ""],
    ['<meta name="csrf-token" content="s3ss10n">', "s3ss10n"],
  ])("%s gives %j", (head, token) => {
    const doc = document.implementation.createHTMLDocument("t");
    doc.head.innerHTML = head;
    expect(readPageToken(doc)).toBe(token);
  });
});
