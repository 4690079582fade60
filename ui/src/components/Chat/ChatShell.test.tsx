import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createQueryClient } from "../../App";
import { setCsrfToken } from "../../lib/api";
import type { ChatMessage, ConversationSummary } from "../../lib/types/chat";
import { installKernel, json, openStream, sse, type StandInKernel } from "../../test/standInKernel";
import { makeCard } from "../MorningSurface/testCards";
import { ChatShell } from "./ChatShell";

const conv = (id: string, updated: string, pinned = false, preview?: string): ConversationSummary => ({
  id,
  title: `Chat ${id}`,
  is_pinned: pinned,
  updated_at: updated,
  last_message_preview: preview,
});

let kernel: StandInKernel;
let messages: ChatMessage[];

function drawShell() {
  const client = createQueryClient();
  render(
    <QueryClientProvider client={client}>
      <ChatShell />
    </QueryClientProvider>,
  );
  return client;
}

// The thinking line, the one status of the thread (the toast's strip is another).
const thinkingLine = () => document.querySelector<HTMLElement>('.chat-thinking[role="status"]');

async function openChat(id = "c1") {
  drawShell();
  fireEvent.click(await screen.findByText(`Chat ${id}`));
}

const input = () => screen.getByPlaceholderText("ask anything…");
const typeAndEnter = (text: string, shift = false) => {
  fireEvent.change(input(), { target: { value: text } });
  fireEvent.keyDown(input(), { key: "Enter", shiftKey: shift });
};
const sendButton = () => screen.getByRole("button", { name: "Send" });
// The turn is over once typed text can be sent again.
async function turnOver() {
  fireEvent.change(input(), { target: { value: "next" } });
  await waitFor(() => expect(sendButton()).toBeEnabled());
}
const sends = () => kernel.requests.filter((c) => c.path.endsWith("/send_message"));

// Forms load their validator on the first submit; load it here so a slow first module load does
// not count against the waits.
beforeAll(async () => {
  await import("../../lib/jsonschema-to-validator");
});

beforeEach(() => {
  setCsrfToken("page-token");
  kernel = installKernel();
  messages = [];
  kernel.on("GET /ipc/chat/conversations", () =>
    json(200, {
      conversations: [conv("c2", "2026-06-02T00:00:00Z", false, ""), conv("c1", "2026-06-01T00:00:00Z", true, "hi there"), conv("c3", "2026-06-03T00:00:00Z")],
    }),
  );
  kernel.on("GET /ipc/chat/conversations/c1", () => json(200, { messages }));
});

afterEach(() => {
  delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  vi.unstubAllGlobals();
  vi.useRealTimers();
  setCsrfToken("");
});

describe("ChatShell", () => {
  it("lists pinned first, then by update time, newest first, and starts with no conversation", async () => {
    drawShell();
    const nav = await screen.findByRole("navigation", { name: "Conversations" });
    await within(nav).findByText("Chat c1");
    const titles = within(nav).getAllByRole("button").map((b) => b.textContent);
    expect(titles).toEqual(["+ New chat", "★ Chat c1hi there", "Chat c3", "Chat c2"]);
    expect(screen.getByText("Select a conversation, or hit + New chat.")).toBeInTheDocument();
  });

  it("creates a conversation, refetches the list and only then opens the new one", async () => {
    kernel.on("POST /ipc/chat/conversations", () => json(200, { conversation_id: "c9", title: "New", created_at: "x" }));
    kernel.on("GET /ipc/chat/conversations/c9", () => json(200, { messages: [] }));
    const client = drawShell();
    await screen.findByText("Chat c1");
    let listed: () => void = () => undefined;
    kernel.on("GET /ipc/chat/conversations", () => new Promise((r) => (listed = () => r(json(200, { conversations: [conv("c9", "2026-06-04T00:00:00Z")] })))));
    fireEvent.click(screen.getByText("+ New chat"));
    await waitFor(() => expect(kernel.requests.filter((c) => c.path === "/ipc/chat/conversations" && c.method === "GET")).toHaveLength(2));
    // The create is still under way while the list is out: it ends, and opens the new one, only
    // once the list has come (a create that did not wait for it would have settled by now).
    expect(client.isMutating()).toBe(1);
    expect(screen.queryByPlaceholderText("ask anything…")).toBeNull();
    expect(kernel.requests.some((c) => c.path === "/ipc/chat/conversations/c9")).toBe(false);
    act(() => listed());
    await screen.findByPlaceholderText("ask anything…");
    await screen.findByText("Chat c9");
    const post = kernel.requests.find((c) => c.method === "POST");
    expect(post).toMatchObject({ path: "/ipc/chat/conversations", body: {}, headers: { "X-CSRF-Token": "page-token" } });
    expect(kernel.requests.filter((c) => c.path === "/ipc/chat/conversations" && c.method === "GET")).toHaveLength(2);
  });

  it("streams thinking and text, then shows the committed reply instead", async () => {
    const scrolled: { target: Element; options: unknown }[] = [];
    // The test DOM has no scrolling of its own.
    Element.prototype.scrollIntoView = function (this: Element, options?: boolean | ScrollIntoViewOptions) {
      scrolled.push({ target: this, options });
    };
    const lastChild = () => document.querySelector(".chat-messages")!.lastElementChild;
    const stream = openStream();
    kernel.on("POST /ipc/chat/conversations/c1/send_message", () => stream.response);
    await openChat();
    typeAndEnter("  hello  ");
    expect(sends()[0]).toMatchObject({ body: { text: "hello" }, headers: { "X-CSRF-Token": "page-token" } });
    expect(input()).toHaveValue("");
    typeAndEnter("while streaming");
    expect(sends()).toHaveLength(1);
    expect(input()).toHaveValue("while streaming");
    expect(sendButton()).toBeDisabled();

    act(() => stream.send("thinking", { phase: "drafting", note: "3 sources" }));
    await waitFor(() => expect(thinkingLine()).toHaveTextContent("Brellwyn is writing the answer… (3 sources)"));
    act(() => {
      stream.send("message_delta", { text_chunk: "<b>H" });
      stream.send("message_delta", { text_chunk: "i</b>" });
    });
    const streamed = await screen.findByText("<b>Hi</b>");
    expect(streamed.querySelector("b")).toBeNull();
    // The growing text is not in the thread's log, so it is not announced piece by piece.
    expect(streamed.closest('[role="log"]')).toBeNull();
    expect(streamed.closest('[aria-live="off"]')).not.toBeNull();
    const scrolledWhileStreaming = scrolled.length;
    act(() => stream.send("message_delta", { text_chunk: " more" }));
    await screen.findByText("<b>Hi</b> more");
    expect(scrolled).toHaveLength(scrolledWhileStreaming);

    messages = [
      { id: "m1", role: "user", kind: "text", content: { text: "hello" } },
      { id: "m2", role: "assistant", kind: "text", content: { text: "committed reply" } },
    ];
    act(() => {
      stream.send("done", {});
      stream.end();
    });
    // The committed reply comes into the log, which announces it once.
    expect((await screen.findByText("committed reply")).closest('[role="log"]')).not.toBeNull();
    // The committed messages scroll the thread to its end; the streamed pieces did not.
    await waitFor(() => expect(scrolled.length).toBeGreaterThan(scrolledWhileStreaming));
    expect(scrolled.at(-1)).toEqual({ target: lastChild(), options: { behavior: "smooth", block: "end" } });
    expect(screen.queryByText("<b>Hi</b>")).toBeNull();
    expect(thinkingLine()).toBeNull();
    expect(screen.getByText("You")).toBeInTheDocument();
    await turnOver();
  });

  it.each([
    ["a 500 reply", () => json(500, { error: "x" })],
    ["a body that ends without done", () => sse(["thinking", { phase: "recalling" }], ["message_delta", { text_chunk: "par" }])],
    ["a failed request", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("ends the turn after %s and fetches the conversation again", async (_label, reply) => {
    kernel.on("POST /ipc/chat/conversations/c1/send_message", reply);
    await openChat();
    await waitFor(() => expect(kernel.requests.filter((c) => c.path === "/ipc/chat/conversations/c1")).toHaveLength(1));
    typeAndEnter("go");
    await turnOver();
    expect(thinkingLine()).toBeNull();
    await waitFor(() => expect(kernel.requests.filter((c) => c.path === "/ipc/chat/conversations/c1")).toHaveLength(2));
  });

  it.each([
    ["two clicks", () => [fireEvent.click(sendButton()), fireEvent.click(sendButton())]],
    ["a click and Enter", () => [fireEvent.click(sendButton()), fireEvent.keyDown(input(), { key: "Enter" })]],
    ["Enter and a click", () => [fireEvent.keyDown(input(), { key: "Enter" }), fireEvent.click(sendButton())]],
  ])("starts one turn for %s within one task", async (_label, press) => {
    const stream = openStream();
    kernel.on("POST /ipc/chat/conversations/c1/send_message", () => stream.response);
    await openChat();
    fireEvent.change(input(), { target: { value: "once" } });
    // Both presses inside one act: no drawing comes between them.
    act(() => void press());
    expect(sends()).toHaveLength(1);
    act(() => {
      stream.send("done", {});
      stream.end();
    });
    await turnOver();
    fireEvent.click(sendButton());
    expect(sends()).toHaveLength(2);
  });

  it("ends the turn when the stream breaks mid-way", async () => {
    const stream = openStream();
    kernel.on("POST /ipc/chat/conversations/c1/send_message", () => stream.response);
    await openChat();
    typeAndEnter("go");
    for (const [phase, note, text] of [
      ["recalling", undefined, "Brellwyn is searching your data…"],
      ["drafting", "", "Brellwyn is writing the answer…"],
      ["executing", "archive_messages", "Brellwyn is running the action… (archive_messages)"],
      ["planning", undefined, "Brellwyn is planning…"],
    ] as const) {
      act(() => stream.send("thinking", note === undefined ? { phase } : { phase, note }));
      await waitFor(() => expect(thinkingLine()).toHaveTextContent(new RegExp(`^${text.replace(/[.()…]/g, "\\$&")}$`)));
    }
    act(() => stream.fail());
    await turnOver();
    expect(thinkingLine()).toBeNull();
  });

  it("sends nothing for blanks, keeps Shift+Enter for a line break and Enter of an input method", async () => {
    await openChat();
    typeAndEnter("   ");
    typeAndEnter("line", true);
    fireEvent.keyDown(input(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(input(), { key: "Process", keyCode: 229 });
    fireEvent.keyDown(input(), { key: "Enter", keyCode: 229 });
    expect(sends()).toHaveLength(0);
    expect(input()).toHaveValue("line");
    fireEvent.change(input(), { target: { value: "  " } });
    expect(sendButton()).toBeDisabled();
  });

  it("draws each kind of message, text as text", async () => {
    messages = [
      { id: "1", role: "assistant", kind: "text", content: { text: "<img src=x onerror=alert(1)>" } },
      { id: "2", role: "assistant", kind: "thinking", content: { phase: "recalling" } },
      { id: "3", role: "assistant", kind: "error", content: { message: "model offline", recoverable: true } },
      { id: "4", role: "assistant", kind: "video", content: {} },
      { id: "7", role: "assistant", kind: "inline_card", content: { card: makeCard("k5", { summary: "Archive 12 newsletters" }) } },
      {
        id: "5",
        role: "assistant",
        kind: "inline_genapp",
        content: { artifact_id: "card-7", paused_plan_id: "p1", prompt: "Send it?", archetype: "approval", schema: { type: "object", properties: { to: "ana" } } },
      },
      {
        id: "6",
        role: "assistant",
        kind: "inline_genapp",
        content: { artifact_id: "f1", paused_plan_id: "plan-9", prompt: "Pick a day", archetype: "form", schema: { type: "object", properties: { day: { type: "string" } } } },
      },
    ];
    kernel.on("POST /ipc/chat/conversations/c1/submit_form", () => sse(["done", {}]));
    await openChat();
    expect(await screen.findByText("<img src=x onerror=alert(1)>")).toBeInTheDocument();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("recalling…")).toBeInTheDocument();
    expect(screen.getByText("model offline")).toHaveClass("chat-error");
    expect(screen.getByText("[unknown kind: video]")).toBeInTheDocument();
    const row = screen.getByText("Archive 12 newsletters").closest('[role="row"]') as HTMLElement;
    // A preview only: its buttons are disabled, so they are neither reached nor announced as working.
    for (const name of [/^Approve/, /^Undo/]) expect(within(row).getByRole("button", { name })).toBeDisabled();
    fireEvent.click(within(row).getByRole("button", { name: /^Approve/ }));
    fireEvent.click(row);
    expect(within(row).getByRole("gridcell", { expanded: false })).toBeInTheDocument();
    expect(screen.getByText("Approve / Edit coming in v0.6")).toBeInTheDocument();
    expect(screen.getByText("Send it?").parentElement).toHaveTextContent('{ "to": "ana" }');
    fireEvent.change(screen.getByLabelText("day"), { target: { value: "Monday" } });
    fireEvent.click(screen.getByRole("button", { name: "Submit" }));
    await waitFor(() =>
      expect(kernel.requests.find((c) => c.path.endsWith("/submit_form"))).toMatchObject({
        method: "POST",
        body: { paused_plan_id: "plan-9", values: { day: "Monday" } },
        headers: { "X-CSRF-Token": "page-token" },
      }),
    );
  });

  it("undoes with Ctrl+Z outside text fields only and shows a toast for 2.5 s", async () => {
    let undo = () => json(404, { error: "nothing to undo" });
    kernel.on("POST /ipc/undo/last", () => undo());
    await openChat();
    const undos = () => kernel.requests.filter((c) => c.path === "/ipc/undo/last");
    fireEvent.keyDown(input(), { key: "z", ctrlKey: true });
    fireEvent.keyDown(window, { key: "z", ctrlKey: true, shiftKey: true });
    expect(undos()).toHaveLength(0);

    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    expect(await screen.findByText("Nothing to undo.")).toHaveClass("chat-toast-nothing");
    expect(undos()).toHaveLength(1);

    undo = () => json(200, { status: "undone", action_id: 1, undo_id: 2, inverse_tool: "restore_file" });
    vi.useFakeTimers();
    fireEvent.keyDown(window, { key: "Z", metaKey: true });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByText("Undone (restore_file).")).toHaveClass("chat-toast-success");
    // A newer toast replaces it two seconds on and starts the 2.5 s again.
    await act(() => vi.advanceTimersByTimeAsync(2000));
    undo = () => json(500, { error: "undo log locked" });
    fireEvent.keyDown(window, { key: "z", ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByText("undo log locked")).toHaveClass("chat-toast-error");
    expect(screen.queryByText("Undone (restore_file).")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(2400));
    expect(screen.getByText("undo log locked")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.queryByText("undo log locked")).toBeNull();
  });
});
