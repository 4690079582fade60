import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdir, stat } from "node:fs/promises";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { startDevKernel, type RunningKernel } from "./devKernel";
import { installChatRecorder, type ChatRecord } from "./recorder";
import { DIST, openBrowser, SHOTS, type BrowserSession } from "./session";

let browser: BrowserSession;
let context: BrowserContext;
let page: Page;
let problems: string[];
const kernels: RunningKernel[] = [];

async function kernel(env: Record<string, string> = {}): Promise<RunningKernel> {
  const k = await startDevKernel(DIST, env);
  kernels.push(k);
  return k;
}

async function openChat(k: RunningKernel): Promise<void> {
  page = await context.newPage();
  problems = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(installChatRecorder);
  await page.goto(`${k.origin}/ui/`);
  await page.getByRole("button", { name: "+ New chat" }).waitFor();
}

const record = () => page.evaluate(() => (window as unknown as { __chat: ChatRecord }).__chat);
const shot = (name: string) => page.screenshot({ path: join(SHOTS, `chat-${name}.png`) });
const input = () => page.getByPlaceholder("ask anything…");
const sendButton = () => page.getByRole("button", { name: "Send" });

async function send(text: string): Promise<void> {
  await input().fill(text);
  await input().press("Enter");
}

// A turn is over once typed text can be sent again.
async function turnOver(): Promise<void> {
  await input().fill("next");
  await expect.poll(() => sendButton().isEnabled(), { timeout: 15000 }).toBe(true);
  await input().fill("");
}

async function openConversation(title: string): Promise<void> {
  await page.getByRole("navigation", { name: "Conversations" }).locator(".chat-item", { hasText: title }).first().click();
  await input().waitFor();
}

beforeAll(async () => {
  await stat(join(DIST, "index.html"));
  await mkdir(SHOTS, { recursive: true });
  browser = await openBrowser("brellwyn-chat-e2e-", { width: 1100, height: 800 });
  context = browser.context;
});

afterAll(async () => {
  await browser?.close();
  for (const k of kernels) await k.stop();
});

afterEach(async () => {
  expect(problems).toEqual([]);
  await page?.close();
  await context.clearCookies();
});

describe("browser chat against the dev-kernel", () => {
  it("opens with the session cookie, sends a message and shows the committed reply", async () => {
    const k = await kernel();
    await openChat(k);
    const cookies = await context.cookies(k.origin);
    expect(cookies).toEqual([expect.objectContaining({ name: "brellwyn_session", httpOnly: true, sameSite: "Strict" })]);
    // The demo conversations, pinned first; no shell bar, no setup window in this mode.
    const titles = await page.getByRole("navigation", { name: "Conversations" }).locator(".chat-item-title").allTextContents();
    expect(titles[0]).toBe("★ Pallet shipment for Harbor Fit");
    await page.getByRole("button", { name: "Settings" }).waitFor();
    await shot("list");

    await page.getByRole("button", { name: "+ New chat" }).click();
    await page.getByText("Select a conversation, or hit + New chat.").waitFor({ state: "detached" });
    await send("Where is order 48213?");
    await page.locator(".chat-streaming").waitFor();
    await page.locator(".chat-streaming").waitFor({ state: "detached" });
    await page.locator(".chat-message", { hasText: "café hours excluded 🙂" }).waitFor();
    const seen = await record();
    expect(seen.thinking).toContain("Brellwyn is searching your data… (3 sources)");
    expect(seen.thinking).toContain("Brellwyn is writing the answer…");
    expect(seen.streamedUpdates).toBeGreaterThan(1);
    // The streamed entry showed the reply as it grew; the last pieces may land in the same frame
    // as the end of the turn, when the committed message takes its place.
    const committed = (await page.locator(".chat-message").last().locator(".chat-text").textContent()) ?? "";
    expect(committed.startsWith(seen.streamed)).toBe(true);
    expect(committed).toMatch(/café hours excluded 🙂$/);
    await page.locator(".chat-author", { hasText: "You" }).waitFor();
    // The list is fetched when the shell mounts and after a creation only, so the new one keeps
    // the title it was created with.
    expect(await page.locator(".chat-item-active").textContent()).toBe("New chat");
    await shot("reply");
  });

  it("draws every kind of message of the demo, HTML as text", async () => {
    const k = await kernel();
    await openChat(k);
    await openConversation("Pallet shipment for Harbor Fit");
    await page.getByText("Where is order <b>#48213</b>? Dana is asking again.").waitFor();
    expect(await page.locator(".chat-messages b").count()).toBe(0);
    await page.getByText("recalling…").waitFor();
    await page.getByText("Approve / Edit coming in v0.6").waitFor();
    await page.locator(".chat-inline-card [role=row]").waitFor();
    await shot("kinds");
    await openConversation("Weekly report");
    await page.locator(".chat-error", { hasText: "The local model stopped answering." }).waitFor();
  });

  it("approves an inline card, and Ctrl+Z undoes outside the input only", async () => {
    const k = await kernel();
    await openChat(k);
    await openConversation("Acme credit limit");
    await page.getByText("Raise Acme Hardware's credit limit to $8,000?").waitFor();
    await shot("card");
    await page.getByRole("button", { name: "Approve" }).click();
    await page.getByText("✓ Approved.").waitFor();

    const undoCalls: string[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/ipc/undo/last")) undoCalls.push(r.method());
    });
    await input().press("Control+z");
    await page.locator("body").press("Control+Shift+z");
    expect(undoCalls).toEqual([]);
    await page.locator(".chat-messages").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+z");
    const toast = page.locator(".chat-toast");
    await toast.waitFor();
    expect(await toast.textContent()).toMatch(/^Undone \(.+\)\.$/);
    await shot("undo-toast");
    await toast.waitFor({ state: "detached" });
    expect(undoCalls).toEqual(["POST"]);
  });

  it("checks a form against its schema before it resumes the plan", async () => {
    const k = await kernel();
    await openChat(k);
    await openConversation("Reorder fasteners");
    const form = page.locator("form.chat-form");
    await form.waitFor();
    await form.getByLabel("contact").fill("not-an-address");
    await form.getByRole("button", { name: "Submit" }).click();
    await form.getByText("Invalid email").waitFor();
    expect(await form.getByText("Required").count()).toBeGreaterThan(0);
    await shot("form-errors");

    await form.getByLabel("supplier").selectOption("Harbor Fit");
    await form.getByLabel("quantity").fill("40");
    await form.getByLabel("contact").fill("orders@harbor-fit.example");
    await form.getByLabel("express").check();
    const submitted = page.waitForResponse((r) => r.url().endsWith("/submit_form"));
    await form.getByRole("button", { name: "Submit" }).click();
    const reply = await submitted;
    expect(reply.status()).toBe(200);
    expect(reply.request().postDataJSON()).toEqual({
      paused_plan_id: "plan-form-reorder",
      values: { supplier: "Harbor Fit", quantity: 40, contact: "orders@harbor-fit.example", express: true },
    });
    expect(await form.locator(".chat-small-error").count()).toBe(0);
  });

  it("refuses a page request without the CSRF header", async () => {
    const k = await kernel();
    await openChat(k);
    const answer = await page.evaluate(async () => {
      const res = await fetch("/ipc/chat/conversations", {
        method: "POST",
        credentials: "include",
        headers: { "Content-Type": "application/json" },
        body: "{}",
      });
      return { status: res.status, body: (await res.json()) as unknown };
    });
    expect(answer).toEqual({ status: 403, body: { error: "missing X-CSRF-Token" } });
  });

  it("never stays streaming or executing on a broken stream", async () => {
    const route = (conv: string) => `ipc/chat/conversations/${conv}/send_message`;
    const k = await kernel({
      BRELLWYN_DEV_KERNEL_FAULTS: [
        `${route("conv-1")}=stall`,
        `${route("conv-2")}=end_early`,
        `${route("conv-3")}=crlf`,
        `${route("conv-4")}=bad_json`,
        "ipc/chat/cards/chat-card-acme/approve=status:409",
      ].join(";"),
    });
    await openChat(k);

    await openConversation("Acme credit limit");
    await page.getByRole("button", { name: "Approve" }).click();
    await page.getByText("approve failed: HTTP 409").waitFor();
    expect(await page.getByRole("button", { name: "Approve" }).isEnabled()).toBe(true);

    for (const title of ["Acme credit limit", "Reorder fasteners"]) {
      await openConversation(title);
      await send("hello");
      await turnOver();
    }
    // Invalid JSON is skipped and the rest of the stream still read.
    await openConversation("Weekly report");
    await send("hello");
    await page.getByText("You asked: “hello”", { exact: false }).waitFor();
    await turnOver();

    // The kernel goes away while a stream stalls.
    await openConversation("Pallet shipment for Harbor Fit");
    await send("hello");
    await page.locator(".chat-thinking").waitFor();
    await shot("stalled");
    await k.stop();
    await turnOver();
    expect(await page.locator(".chat-thinking").count()).toBe(0);
    // The fetches after the kernel went away fail; the page says nothing of them.
    problems = [];
  });

  it("starts one turn per press, however fast the presses come, and none for an input method's Enter", async () => {
    const k = await kernel();
    await openChat(k);
    const sends: string[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/send_message")) sends.push(r.postData() ?? "");
    });
    await openConversation("Weekly report");
    const you = () => page.locator(".chat-author", { hasText: "You" }).count();
    const before = await you();
    // The composition's own Enter is not a send, whichever way the browser marks it.
    await input().fill("こんにちは");
    await input().dispatchEvent("keydown", { key: "Enter", isComposing: true });
    await input().dispatchEvent("keydown", { key: "Enter", keyCode: 229 });
    expect(await input().inputValue()).toBe("こんにちは");
    expect(sends).toEqual([]);

    for (const label of ["two clicks", "a click and Enter"]) {
      await input().fill(`once: ${label}`);
      // Both presses inside one task of the page: no drawing comes between them.
      await page.evaluate((second) => {
        const send = Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Send")!;
        const area = document.querySelector("textarea")!;
        send.click();
        if (second === "two clicks") send.click();
        else area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      }, label);
      await turnOver();
      expect(sends.filter((b) => b.includes(label))).toHaveLength(1);
    }
    await expect.poll(you).toBe(before + 2);
    expect(await page.locator(".chat-text", { hasText: "YouYou" }).count()).toBe(0);
  });

  it("reads on past an event it does not know", async () => {
    const k = await kernel({ BRELLWYN_DEV_KERNEL_FAULTS: "ipc/chat/conversations/*/send_message=unknown_event" });
    await openChat(k);
    await openConversation("Weekly report");
    await send("hello");
    await page.locator(".chat-message", { hasText: "café hours excluded" }).waitFor();
    await turnOver();
  });
});
