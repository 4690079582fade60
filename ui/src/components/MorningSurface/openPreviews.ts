import { createContext } from "react";
import type { CardDetail, MorningCard } from "./cards";

export type PreviewState = "viewing" | "editing" | "submitting";

export interface PreviewSnapshot {
  state: PreviewState;
  editedDetail: CardDetail;
}

// The list's open previews by card id. A preview's state lives here rather than in its view,
// because the list draws only the rows in view: scrolling an expanded card away and back mounts
// its preview again, and it must find its state, edit included, as it was left. The list drops an
// entry when the card's expansion ends.
export class OpenPreviews {
  private readonly entries = new Map<string, PreviewSnapshot>();
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get(cardId: string): PreviewSnapshot | undefined {
    return this.entries.get(cardId);
  }

  // The card's preview, opened in "viewing" on a copy of its detail when it has none yet. The
  // same object comes back until the preview changes, as a store's snapshot must.
  open(card: MorningCard): PreviewSnapshot {
    let entry = this.entries.get(card.id);
    if (!entry) {
      entry = { state: "viewing", editedDetail: card.detail };
      this.entries.set(card.id, entry);
    }
    return entry;
  }

  update(cardId: string, change: Partial<PreviewSnapshot>): void {
    const entry = this.entries.get(cardId);
    if (!entry) return;
    this.entries.set(cardId, { ...entry, ...change });
    this.notify();
  }

  // Ends every preview but the one of the card still expanded.
  keepOnly(cardId: string | null): void {
    let changed = false;
    for (const id of this.entries.keys()) {
      if (id !== cardId) {
        this.entries.delete(id);
        changed = true;
      }
    }
    if (changed) this.notify();
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }
}

export const OpenPreviewsContext = createContext<OpenPreviews | null>(null);
