import type { SetupSourceStatus, SetupStatus } from "../../lib/types";
import { chipLabel, connectErrorText, hasWork, providerLabel, statusText } from "./status";

const src = (status: SetupSourceStatus["status"], error: string | null = null): SetupSourceStatus => ({
  id: status,
  provider: "files",
  account_label: "/home/u",
  status,
  error,
});

const setup = (ready: boolean, sources: SetupSourceStatus[], downloading = false): SetupStatus => ({
  ready,
  sources,
  local_model: { downloading, phase: downloading ? "downloading" : "idle" },
  embedding_model: { installed: true, phase: "done", error: null },
});

describe("hasWork and chipLabel", () => {
  it.each<[string, SetupStatus, boolean, string, string]>([
    ["a source in error wins over all", setup(true, [src("synced"), src("error")], true), true, "Setup needs attention", "warn"],
    ["no sources, ready, no download", setup(true, []), true, "Connect your data", "active"],
    ["no sources while the chat model downloads", setup(false, [], true), true, "Preparing search", "active"],
    ["two sources, one synced, not ready", setup(false, [src("synced"), src("indexing")]), true, "Setting up 1/2", "active"],
    ["ready while the chat model downloads", setup(true, [src("synced")], true), true, "Up to date", "done"],
    ["all synced, ready, no download", setup(true, [src("synced"), src("synced")]), false, "Up to date", "done"],
    ["not ready with settled sources", setup(false, [src("synced")]), true, "Setting up 1/1", "active"],
  ])("%s", (_label, status, work, text, tone) => {
    expect(hasWork(status)).toBe(work);
    expect(chipLabel(status)).toEqual({ text, tone });
  });

  it("reads a record with missing members as empty", () => {
    const odd = { ready: "yes" } as unknown as SetupStatus;
    expect(hasWork(odd)).toBe(true);
    expect(chipLabel(odd)).toEqual({ text: "Connect your data", tone: "active" });
    const nulls = { ready: true, sources: [null, 3], local_model: null } as unknown as SetupStatus;
    expect(chipLabel(nulls).text).toBe("Connect your data");
  });
});

describe("statusText and providerLabel", () => {
  it.each<[SetupSourceStatus["status"], string | null, string]>([
    ["synced", null, "Synced"],
    ["indexing", null, "Indexing…"],
    ["pending", null, "Queued"],
    ["paused", null, "Paused"],
    ["error", null, "Failed"],
    ["error", "", "Failed"],
    ["error", "token expired", "token expired"],
    ["archived" as SetupSourceStatus["status"], null, "archived"],
  ])("%s with error %s reads %s", (status, error, text) => {
    expect(statusText({ status, error })).toBe(text);
  });

  it.each([
    ["google-gmail", "Gmail"],
    ["google-calendar", "Google Calendar"],
    ["files", "Files"],
    ["outlook", "outlook"],
    ["toString", "toString"],
  ])("%s is labelled %s", (id, text) => expect(providerLabel(id)).toBe(text));
});

describe("connectErrorText", () => {
  it.each<[string, unknown, string]>([
    ["a text", "folder picker channel dropped: channel closed", "folder picker channel dropped: channel closed"],
    ["an error member", { error: "bad provider", message: "m" }, "bad provider"],
    ["a message member", new Error("HTTP 500"), "HTTP 500"],
    ["anything else", 42, "Connection failed. Try again?"],
    ["a non-text error member", { error: 5 }, "Connection failed. Try again?"],
  ])("%s", (_label, err, text) => expect(connectErrorText(err)).toBe(text));
});
