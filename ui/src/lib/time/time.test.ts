import { relativeTime } from ".";

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const DAY = 86_400;

describe("relativeTime", () => {
  it.each([
    [0, "now"],
    [59, "now"],
    [60, "1m"],
    [3_599, "59m"],
    [3_600, "1h"],
    [86_399, "23h"],
    [29 * DAY, "29d"],
    [30 * DAY, "1mo"],
    [359 * DAY, "11mo"],
    [360 * DAY, "1y"],
    [-120, "now"],
  ])("%i s ago reads %s", (seconds, text) => {
    expect(relativeTime(new Date(NOW - seconds * 1000), NOW)).toBe(text);
  });

  it("rounds part seconds down", () => {
    expect(relativeTime(NOW - 59_999, NOW)).toBe("now");
  });
});
