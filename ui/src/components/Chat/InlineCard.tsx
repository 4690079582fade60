import { useState } from "react";
import { useCardAction, type ApproveEvent } from "../../hooks/useCardAction";

type Status = "pending" | "executing" | "approved" | "discarded";

export function InlineCard({ cardId, prompt, args }: { cardId: string; prompt: string; args: Record<string, unknown> }) {
  const [status, setStatus] = useState<Status>("pending");
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(() => JSON.stringify(args, null, 2));
  const [parseError, setParseError] = useState<string | null>(null);
  const onEvent = (ev: ApproveEvent) => {
    if (ev.event === "approve_completed") setStatus("approved");
  };
  const { approve, edit, discard, busy, error } = useCardAction(cardId, onEvent);

  if (status === "discarded") return <p className="chat-card-line muted-italic">Discarded.</p>;
  if (status === "approved") return <p className="chat-card-line chat-approved">✓ Approved.</p>;

  const executing = status === "executing";

  const onApprove = () => {
    setStatus("executing");
    // Whatever way the stream ends, a card that did not complete goes back to pending.
    approve().then(
      () => setStatus((s) => (s === "executing" ? "pending" : s)),
      () => setStatus("pending"),
    );
  };

  const onEdit = () => {
    if (!editing) {
      setEditing(true);
      return;
    }
    let patch: unknown;
    try {
      patch = JSON.parse(draft);
    } catch (err) {
      setParseError(err instanceof Error && err.message ? err.message : "invalid JSON");
      return;
    }
    setParseError(null);
    edit(patch).then(
      () => setEditing(false),
      () => undefined,
    );
  };

  const onDiscard = () => {
    discard().then(
      () => setStatus("discarded"),
      () => undefined,
    );
  };

  return (
    <div className="chat-card">
      <div className="chat-card-prompt">{prompt}</div>
      {editing ? (
        <textarea
          className="chat-card-draft"
          rows={6}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          aria-label="Arguments"
        />
      ) : (
        <pre className="chat-card-args">{JSON.stringify(args, null, 2)}</pre>
      )}
      {parseError !== null && <p className="chat-small-error">Invalid JSON: {parseError}</p>}
      {error !== null && <p className="chat-small-error">{error}</p>}
      <div className="chat-card-buttons">
        <button type="button" className="btn-filled" disabled={busy || executing || editing} onClick={onApprove}>
          {executing ? "Working…" : "Approve"}
        </button>
        <button type="button" className="btn-outline" disabled={busy || executing} onClick={onEdit}>
          {editing ? "Save" : "Edit"}
        </button>
        <button type="button" className="btn-outline" disabled={busy || executing} onClick={onDiscard}>
          Discard
        </button>
      </div>
    </div>
  );
}
