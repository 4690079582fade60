import { lazy, Suspense, useState } from "react";
import type { BodyState } from "../editors/RichTextEditor";
import { usePreviewCommit } from "../../hooks/usePreviewCommit";
import { type CardDetail, languageForPath, type MorningCard } from "./cards";

// Each editor is a chunk of its own, fetched the first time a card needs it.
const RichTextEditor = lazy(() => import("../editors/RichTextEditor"));
const FileDiffView = lazy(() => import("../editors/FileDiffView"));
const JsonDiffView = lazy(() => import("../editors/JsonDiffView"));

// Members of the wrong kind draw as text rather than break the card.
const text = (value: unknown): string =>
  typeof value === "string" ? value : typeof value === "number" || typeof value === "boolean" ? String(value) : "";

export function DetailRenderer({
  detail,
  editing,
  onChange,
  onBodyState,
}: {
  detail: CardDetail;
  editing: boolean;
  onChange: (detail: CardDetail) => void;
  onBodyState?: (state: BodyState) => void;
}) {
  const d = (detail ?? {}) as Record<string, unknown>;
  switch (d.type) {
    case "email_draft":
      return (
        <>
          <div className="preview-line">
            <span className="label">To:</span>
            {text(d.to)}
          </div>
          <div className="preview-line">
            <span className="label">Subject:</span>
            {text(d.subject)}
          </div>
          <Suspense fallback={<div className="editor-loading" />}>
            <RichTextEditor
              value={text(d.body_html)}
              readOnly={!editing}
              onBodyState={onBodyState}
              onChange={(html) => onChange({ ...(detail as Extract<CardDetail, { type: "email_draft" }>), body_html: html })}
            />
          </Suspense>
        </>
      );
    case "file_diff":
      return (
        <>
          <div className="preview-path">{text(d.path)}</div>
          <Suspense fallback={<div className="editor-loading" style={{ height: 280 }} />}>
            <FileDiffView before={text(d.before)} after={text(d.after)} language={languageForPath(text(d.path))} height={280} path={text(d.path)} />
          </Suspense>
        </>
      );
    case "json_diff":
      return (
        <Suspense fallback={<div className="editor-loading" />}>
          <JsonDiffView before={d.before} after={d.after} />
        </Suspense>
      );
    case "calendar_event":
      return <pre className="preview-pre">{JSON.stringify(d.event, null, 2) ?? ""}</pre>;
    case "archive_batch":
      return <p className="preview-text">{`Archive ${text(d.count)} messages`}</p>;
    default:
      return <p className="preview-text">{text(d.content)}</p>;
  }
}

export function PreviewCommit({ card }: { card: MorningCard }) {
  const preview = usePreviewCommit(card);
  const submitting = preview.state === "submitting";
  const editing = preview.state === "editing";
  // A mail can be edited once all of its body is in the editor, and never when it is too long for it.
  const [bodyState, setBodyState] = useState<BodyState>("loading");
  const mail = (preview.editedDetail as { type?: unknown } | null)?.type === "email_draft";
  return (
    <div className="preview">
      <DetailRenderer detail={preview.editedDetail} editing={editing} onChange={preview.setEditedDetail} onBodyState={setBodyState} />
      {mail && bodyState === "read-only" && <p className="preview-note">This mail is too long to edit here.</p>}
      <div className="row-buttons">
        {editing ? (
          <button type="button" className="btn-outline btn-small" onClick={preview.cancelEdit}>
            Cancel
          </button>
        ) : (
          <button type="button" className="btn-outline btn-small" disabled={submitting || (mail && bodyState !== "editable")} onClick={preview.startEdit}>
            Edit
          </button>
        )}
        <button type="button" className="btn-agent" disabled={submitting} onClick={preview.approve}>
          Approve
        </button>
        <button type="button" className="btn-outline btn-small" disabled={submitting} onClick={preview.undo}>
          Undo
        </button>
      </div>
    </div>
  );
}
