import { createContext } from "react";

// The list's open previews by card id. A key that approves a card whose preview holds an edit
// approves through that preview, which sends the edit first.
export interface OpenPreview {
  editing: boolean;
  approve: () => void;
}

export type OpenPreviews = Map<string, OpenPreview>;

export const OpenPreviewsContext = createContext<OpenPreviews | null>(null);
