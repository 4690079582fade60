import { act, renderHook, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { makeCard } from "../components/MorningSurface/testCards";
import { OpenPreviews, OpenPreviewsContext } from "../components/MorningSurface/openPreviews";
import { commitApproval } from "../lib/cards";
import { createQueryClient } from "../lib/queryClient";
import type { CardDetail } from "../lib/types";
import { channel } from "../test/standInChannel";
import { useCardDecisions } from "./useCards";
import { approveFromKey, usePreviewCommit } from "./usePreviewCommit";

const EMAIL: CardDetail = { type: "email_draft", to: "ana@example.com", subject: "Invoice", body_html: "<p>Hello</p>" };
const card = makeCard("c1", { detail: EMAIL });

function names() {
  return channel.calls.map((c) => c.name);
}

// The preview of `card` in a list's open previews, with the list's decisions beside it.
function renderPreview() {
  const previews = new OpenPreviews();
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <OpenPreviewsContext.Provider value={previews}>{children}</OpenPreviewsContext.Provider>
    </QueryClientProvider>
  );
  const hook = renderHook(() => ({ preview: usePreviewCommit(card), decisions: useCardDecisions() }), { wrapper });
  return { previews, result: { get current() { return hook.result.current.preview; } }, decisions: () => hook.result.current.decisions };
}

type Preview = ReturnType<typeof renderPreview>;

// Every way an edited draft is approved sends the edit first.
const APPROVALS: [string, (p: Preview) => void][] = [
  ["the preview's Approve", (p) => p.result.current.approve()],
  ["Ctrl+Enter on the list", (p) => approveFromKey(p.previews, card, p.decisions())],
];

describe("usePreviewCommit", () => {
  it.each(APPROVALS)("%s sends the whole edited detail before approving, and stays submitting", async (_how, approveIt) => {
    let editDone = false;
    channel
      .on("edit_card", () => new Promise((resolve) => setTimeout(() => resolve((editDone = true)), 20)))
      .on("approve_card", () => {
        expect(editDone).toBe(true);
        return null;
      });
    const preview = renderPreview();
    const { result } = preview;
    act(() => result.current.startEdit());
    act(() => result.current.setEditedDetail({ ...EMAIL, body_html: "<p>Hello, Ana</p>" }));
    act(() => approveIt(preview));
    expect(result.current.state).toBe("submitting");
    await waitFor(() => expect(names()).toEqual(["edit_card", "approve_card"]));
    expect(channel.calls[0]!.args).toEqual({ card_id: "c1", edited_detail: { ...EMAIL, body_html: "<p>Hello, Ana</p>" } });
    expect(channel.calls[1]!.args).toEqual({ card_id: "c1" });
    expect(result.current.state).toBe("submitting");
  });

  it("approves alone without an edit; a failed edit sends no approval", async () => {
    channel.on("approve_card", () => null);
    const plain = renderPreview();
    act(() => plain.result.current.approve());
    await waitFor(() => expect(names()).toEqual(["approve_card"]));

    channel.reset();
    channel.on("edit_card", () => {
      throw "sidecar HTTP 500 Internal Server Error: no";
    });
    channel.on("approve_card", () => null);
    // The commit has settled with the edit's failure: whatever it was going to send, it has sent.
    await expect(commitApproval("c1", EMAIL)).rejects.toBe("sidecar HTTP 500 Internal Server Error: no");
    expect(names()).toEqual(["edit_card"]);

    // The preview stays submitting after the failure.
    channel.calls = [];
    const failing = renderPreview();
    act(() => failing.result.current.startEdit());
    act(() => failing.result.current.approve());
    await waitFor(() => expect(names()).toEqual(["edit_card"]));
    expect(failing.result.current.state).toBe("submitting");
  });

  it("cancel restores the card's own detail and sends nothing; undo sends undo_card", async () => {
    channel.on("undo_card", () => null);
    const { result } = renderPreview();
    act(() => result.current.startEdit());
    act(() => result.current.setEditedDetail({ ...EMAIL, body_html: "<p>changed</p>" }));
    act(() => result.current.cancelEdit());
    expect(result.current.state).toBe("viewing");
    expect(result.current.editedDetail).toEqual(EMAIL);
    expect(names()).toEqual([]);
    act(() => result.current.undo());
    expect(result.current.state).toBe("submitting");
    await waitFor(() => expect(channel.callsOf("undo_card")).toEqual([{ card_id: "c1" }]));
  });
});
