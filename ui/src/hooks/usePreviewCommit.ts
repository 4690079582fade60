import { useCallback, useContext, useState, useSyncExternalStore } from "react";
import { useLatest } from "./useLatest";
import { type CardDecisions, useCardDecisions } from "./useCards";
import type { CardDetail, MorningCard } from "../components/MorningSurface/cards";
import { OpenPreviews, OpenPreviewsContext, type PreviewState } from "../components/MorningSurface/openPreviews";

export type { PreviewState };

export interface PreviewCommit {
  state: PreviewState;
  editedDetail: CardDetail;
  setEditedDetail: (detail: CardDetail) => void;
  approve: () => void;
  undo: () => void;
  startEdit: () => void;
  cancelEdit: () => void;
}

// The preview's Approve: an edit under way is sent first. Returns false when the preview is
// already submitting, so nothing was sent.
export function approvePreview(previews: OpenPreviews, card: MorningCard, decisions: CardDecisions): boolean {
  const entry = previews.open(card);
  if (entry.state === "submitting") return false;
  previews.update(card.id, { state: "submitting" });
  decisions.approve(card, entry.state === "editing" ? entry.editedDetail : null);
  return true;
}

// Ctrl+Enter on the list: a card whose preview holds an edit is approved through the preview, so
// the edit goes first, as with the preview's own Approve; any other card is approved alone.
export function approveFromKey(previews: OpenPreviews, card: MorningCard, decisions: CardDecisions): void {
  if (previews.get(card.id)?.state === "editing") approvePreview(previews, card, decisions);
  else decisions.approve(card);
}

// One preview of one card, kept in the list's open previews (or in one of its own outside a
// list). "submitting" is final: the buttons come back only with a fresh preview, when the card is
// collapsed and opened again.
export function usePreviewCommit(card: MorningCard): PreviewCommit {
  const shared = useContext(OpenPreviewsContext);
  const [own] = useState(() => (shared ? null : new OpenPreviews()));
  const previews = shared ?? own!;
  const cardRef = useLatest(card);
  const decisions = useCardDecisions();
  const { state, editedDetail } = useSyncExternalStore(previews.subscribe, () => previews.open(card));

  const setEditedDetail = useCallback(
    (detail: CardDetail) => previews.update(cardRef.current.id, { editedDetail: detail }),
    [previews, cardRef],
  );

  const startEdit = useCallback(() => {
    if (previews.open(cardRef.current).state === "viewing") previews.update(cardRef.current.id, { state: "editing" });
  }, [previews, cardRef]);

  const cancelEdit = useCallback(() => {
    const c = cardRef.current;
    if (previews.open(c).state !== "editing") return;
    previews.update(c.id, { state: "viewing", editedDetail: c.detail });
  }, [previews, cardRef]);

  const approve = useCallback(() => {
    approvePreview(previews, cardRef.current, decisions);
  }, [previews, cardRef, decisions]);

  const undo = useCallback(() => {
    const c = cardRef.current;
    if (previews.open(c).state === "submitting") return;
    previews.update(c.id, { state: "submitting" });
    decisions.undo(c);
  }, [previews, cardRef, decisions]);

  return { state, editedDetail, setEditedDetail, approve, undo, startEdit, cancelEdit };
}
