import { useCallback, useContext, useState, useSyncExternalStore } from "react";
import { useLatest } from "./useLatest";
import type { CardDetail, MorningCard } from "../components/MorningSurface/cards";
import { OpenPreviews, OpenPreviewsContext, type PreviewState } from "../components/MorningSurface/openPreviews";
import { ipc } from "../lib/ipc";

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

// Sends the edited detail first when there is one, then the approval: a failed edit sends no
// approval. Settles once the last call it made has answered.
export async function commitApproval(cardId: string, edited: CardDetail | null): Promise<void> {
  if (edited) await ipc("edit_card", { card_id: cardId, edited_detail: edited });
  await ipc("approve_card", { card_id: cardId });
}

// The preview's Approve: an edit under way is sent first. Returns false when the preview is
// already submitting, so nothing was sent.
export function approvePreview(previews: OpenPreviews, card: MorningCard): boolean {
  const entry = previews.open(card);
  if (entry.state === "submitting") return false;
  previews.update(card.id, { state: "submitting" });
  commitApproval(card.id, entry.state === "editing" ? entry.editedDetail : null).catch(() => undefined);
  return true;
}

// One preview of one card, kept in the list's open previews (or in one of its own outside a
// list). "submitting" is final: the buttons come back only with a fresh preview, when the card is
// collapsed and opened again.
export function usePreviewCommit(card: MorningCard): PreviewCommit {
  const shared = useContext(OpenPreviewsContext);
  const [own] = useState(() => (shared ? null : new OpenPreviews()));
  const previews = shared ?? own!;
  const cardRef = useLatest(card);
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
    approvePreview(previews, cardRef.current);
  }, [previews, cardRef]);

  const undo = useCallback(() => {
    const c = cardRef.current;
    if (previews.open(c).state === "submitting") return;
    previews.update(c.id, { state: "submitting" });
    ipc("undo_card", { card_id: c.id }).catch(() => undefined);
  }, [previews, cardRef]);

  return { state, editedDetail, setEditedDetail, approve, undo, startEdit, cancelEdit };
}
