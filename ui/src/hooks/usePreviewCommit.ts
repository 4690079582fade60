import { useCallback, useRef, useState } from "react";
import type { CardDetail, MorningCard } from "../components/MorningSurface/cards";
import { ipc } from "../lib/ipc";

export type PreviewState = "viewing" | "editing" | "submitting";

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

// One preview of one card. "submitting" is final: the buttons come back only with a fresh
// preview, when the card is collapsed and opened again.
export function usePreviewCommit(card: MorningCard): PreviewCommit {
  const [state, setStateValue] = useState<PreviewState>("viewing");
  const [editedDetail, setEditedValue] = useState<CardDetail>(card.detail);
  const stateRef = useRef<PreviewState>("viewing");
  const detailRef = useRef<CardDetail>(card.detail);
  const cardRef = useRef(card);
  cardRef.current = card;

  const setState = useCallback((next: PreviewState) => {
    stateRef.current = next;
    setStateValue(next);
  }, []);

  const setEditedDetail = useCallback((detail: CardDetail) => {
    detailRef.current = detail;
    setEditedValue(detail);
  }, []);

  const startEdit = useCallback(() => {
    if (stateRef.current === "viewing") setState("editing");
  }, [setState]);

  const cancelEdit = useCallback(() => {
    if (stateRef.current !== "editing") return;
    setState("viewing");
    setEditedDetail(cardRef.current.detail);
  }, [setState, setEditedDetail]);

  const approve = useCallback(() => {
    const was = stateRef.current;
    if (was === "submitting") return;
    setState("submitting");
    commitApproval(cardRef.current.id, was === "editing" ? detailRef.current : null).catch(() => undefined);
  }, [setState]);

  const undo = useCallback(() => {
    if (stateRef.current === "submitting") return;
    setState("submitting");
    ipc("undo_card", { card_id: cardRef.current.id }).catch(() => undefined);
  }, [setState]);

  return { state, editedDetail, setEditedDetail, approve, undo, startEdit, cancelEdit };
}
