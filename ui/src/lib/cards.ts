// The morning cards' commands: the list, and the decisions on one card. The surface runs only in
// the desktop window, so these go through the shell (`ipc`); the hooks in hooks/useCards hold
// the cache and the page state around them.
import { ipc } from "./ipc";
import type { CardDetail, MorningCard } from "./types";

export const fetchCards = (): Promise<MorningCard[]> => ipc("get_morning_cards");

export const approveCard = (cardId: string) => ipc("approve_card", { card_id: cardId });
export const undoCard = (cardId: string) => ipc("undo_card", { card_id: cardId });
export const editCard = (cardId: string, edited: CardDetail) => ipc("edit_card", { card_id: cardId, edited_detail: edited });

// Sends the edited detail first when there is one, then the approval: a failed edit sends no
// approval. Settles once the last call it made has answered.
export async function commitApproval(cardId: string, edited: CardDetail | null): Promise<void> {
  if (edited) await editCard(cardId, edited);
  await approveCard(cardId);
}
