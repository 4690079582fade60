import { useCallback, useEffect, useMemo, useState } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import type { CardDetail, MorningCard } from "../components/MorningSurface/cards";
import { commitApproval, fetchCards, undoCard } from "../lib/cards";
import { useInvalidateOnShellEvent } from "./useInvalidateOnShellEvent";

export const CARDS_KEY = ["cards"] as const;
export const CARDS_POLL_MS = 5000;

// Every decision on a card, from a row, a key or a preview, goes through here. A decision is sent
// and not awaited: the kernel's card-update event, or the next poll, brings the card's new state,
// and a refusal leaves the card as the list shows it. `approve` with an edited detail sends the
// edit first, and no approval when the edit fails.
export interface CardDecisions {
  approve: (card: MorningCard, edited?: CardDetail | null) => void;
  undo: (card: MorningCard) => void;
}

export function useCardDecisions(): CardDecisions {
  const { mutate: approveMutate } = useMutation({
    mutationFn: ({ id, edited }: { id: string; edited: CardDetail | null }) => commitApproval(id, edited),
  });
  const { mutate: undoMutate } = useMutation({ mutationFn: undoCard });
  const approve = useCallback((card: MorningCard, edited: CardDetail | null = null) => approveMutate({ id: card.id, edited }), [approveMutate]);
  const undo = useCallback((card: MorningCard) => undoMutate(card.id), [undoMutate]);
  return useMemo(() => ({ approve, undo }), [approve, undo]);
}

const NO_CARDS: MorningCard[] = [];

export function clampIndex(index: number, length: number): number {
  if (length <= 0) return 0;
  return Math.min(Math.max(index, 0), length - 1);
}

export interface CardsState {
  cards: MorningCard[];
  isLoading: boolean;
  error: unknown;
  focusIndex: number;
  focus: (index: number) => void;
  next: () => void;
  prev: () => void;
}

export function useCards(): CardsState {
  const query = useQuery({
    queryKey: CARDS_KEY,
    queryFn: fetchCards,
    refetchInterval: CARDS_POLL_MS,
  });
  const cards = Array.isArray(query.data) ? query.data : NO_CARDS;
  const length = cards.length;
  const [index, setIndex] = useState(0);

  // The stored position follows a shorter list, so one that shrinks and grows again does not jump
  // back to where the focus was. It is corrected after the render (what is shown is clamped
  // already), at one extra render per change of length.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setIndex((i) => clampIndex(i, length));
  }, [length]);

  useInvalidateOnShellEvent("card-update", CARDS_KEY);

  const focus = useCallback((i: number) => setIndex(clampIndex(i, length)), [length]);
  const next = useCallback(() => setIndex((i) => clampIndex(clampIndex(i, length) + 1, length)), [length]);
  const prev = useCallback(() => setIndex((i) => clampIndex(clampIndex(i, length) - 1, length)), [length]);

  return {
    cards,
    isLoading: query.isLoading,
    error: query.error,
    focusIndex: clampIndex(index, length),
    focus,
    next,
    prev,
  };
}
