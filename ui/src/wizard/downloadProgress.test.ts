import { downloadByteText, downloadPercent, formatBytes, isJobGone } from "./downloadProgress";

describe("formatBytes", () => {
  it.each([
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [-1, "0 B"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [536_870_912, "512.0 MB"],
    [1_073_741_824, "1.0 GB"],
    [5_368_709_120, "5.0 GB"],
  ])("%s reads %s", (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });
});

describe("downloadPercent", () => {
  it.each([
    ["running", 536_870_912, 5_368_709_120, 10],
    ["running", 536_870_912, null, 0],
    ["running", 5, 0, 0],
    ["running", 2, 3, 67],
    ["running", 9, 4, 100],
    ["running", -5, 4, 0],
    ["done", 0, null, 100],
    ["error", 1, 4, 25],
  ] as const)("%s %s of %s is %s%%", (phase, done, total, pct) => {
    expect(downloadPercent({ phase, bytes_done: done, bytes_total: total })).toBe(pct);
  });

  it("is 0 before the first status", () => {
    expect(downloadPercent(null)).toBe(0);
  });
});

describe("downloadByteText", () => {
  it.each([
    [5_368_709_120, "512.0 MB / ~5.0 GB"],
    [null, "512.0 MB / —"],
  ])("total %s", (total, text) => {
    expect(downloadByteText({ bytes_done: 536_870_912, bytes_total: total })).toBe(text);
  });
});

describe("isJobGone", () => {
  it.each([
    ["sidecar HTTP 404 Not Found: {}", true],
    ["job status 404", true],
    ["Unknown Job abc", true],
    ["job NOT FOUND", true],
    ["sidecar HTTP 500 Internal Server Error: boom", false],
  ])("%s", (text, gone) => {
    expect(isJobGone(text)).toBe(gone);
  });
});
