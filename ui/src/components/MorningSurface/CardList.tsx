import { type FocusEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { defaultRangeExtractor, type Range, useVirtualizer } from "@tanstack/react-virtual";
import { clampIndex, useCardDecisions, useCards } from "../../hooks/useCards";
import { useKeyboard } from "../../hooks/useKeyboard";
import { useLatest } from "../../hooks/useLatest";
import { approveFromKey } from "../../hooks/usePreviewCommit";
import { CardExpanded } from "./CardExpanded";
import { CardRow } from "./CardRow";
import { OpenPreviews, OpenPreviewsContext } from "./openPreviews";
import { type MorningCard, ROW_HEIGHT, sortCards } from "./cards";
import "./morning.css";

// Rows drawn beyond the visible ones, above and below.
export const OVERSCAN = 5;

function isCard(value: unknown): value is MorningCard {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const estimateSize = () => ROW_HEIGHT;
const itemOf = (el: Element | null) => el?.closest<HTMLElement>(".card-list-item") ?? null;
const isNowhere = (el: Element | null) => el === null || el === document.body || el === document.documentElement;

export function CardList() {
  const { cards, focusIndex, focus } = useCards();
  const decisions = useCardDecisions();
  const { approve, undo } = decisions;
  const sorted = useMemo(() => sortCards(cards.filter(isCard)), [cards]);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const [previews] = useState(() => new OpenPreviews());

  // The expanded card is kept by identity, for as long as it is in the list.
  const expandedIndex = useMemo(() => (expandedId === null ? -1 : sorted.findIndex((c) => c.id === expandedId)), [sorted, expandedId]);
  const expanded = expandedIndex >= 0 ? expandedId : null;
  useEffect(() => {
    if (expandedId !== null && expandedIndex < 0) setExpandedId(null);
  }, [expandedId, expandedIndex]);
  // A preview lives as long as its card's expansion, wherever the list is scrolled.
  useEffect(() => previews.keepOnly(expanded), [previews, expanded]);

  // While the keyboard focus is in the list, the focused card stays drawn even scrolled out of
  // view, so the focus is never dropped with its row.
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      const holdsFocus = scroller.current?.contains(document.activeElement) ?? false;
      if (holdsFocus && focusIndex < range.count && (focusIndex < indexes[0]! || focusIndex > indexes[indexes.length - 1]!)) {
        indexes.push(focusIndex);
        indexes.sort((a, b) => a - b);
      }
      return indexes;
    },
    [focusIndex],
  );

  // The virtualizer lays every row out again whenever its key function changes: one made anew at
  // each render cost a pass over all the cards at each j or k.
  const getItemKey = useCallback(
    (i: number) => {
      const id = sorted[i]?.id;
      return typeof id === "string" ? `id:${id}` : `#${i}`;
    },
    [sorted],
  );

  // TanStack Virtual hands back fresh functions on every render, so the compiler leaves this
  // component to plain React; that is what it has always been.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: sorted.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    overscan: OVERSCAN,
    rangeExtractor,
    getItemKey,
  });

  // Scrolls the least that shows the row whole, only when it is not, and gives it the focus.
  // `view` is the list's scroll position and height as read before the render that moved the
  // focus: read after it, they would lay the page out at once, inside the key press.
  const revealRow = useCallback(
    (index: number, view?: { top: number; height: number }) => {
      const list = scroller.current;
      const row = list?.querySelector<HTMLElement>(`.card-list-item[data-index="${index}"] > [role="row"]`);
      if (!list || !row) return;
      const start = virtualizer.measurementsCache[index]?.start ?? index * ROW_HEIGHT;
      const end = start + ROW_HEIGHT;
      const { top, height } = view ?? { top: list.scrollTop, height: list.clientHeight };
      if (start < top) list.scrollTop = start;
      else if (end > top + height) list.scrollTop = end - height;
      row.focus({ preventScroll: true });
    },
    [virtualizer],
  );

  // The element of the list that last had the keyboard focus, while the focus is in the list.
  const lastFocused = useRef<HTMLElement | null>(null);
  const pendingReveal = useRef<{ index: number; top: number; height: number } | null>(null);
  const latest = useLatest({ focusIndex, length: sorted.length, revealRow });

  // The focus falls to the page when the element that had it goes (its card left the list) or is
  // disabled (a preview's Approve): it goes to the row of the card the user was on, or, when that
  // card has left, to the row now in its place.
  const rescueFocus = useCallback(() => {
    const lost = lastFocused.current;
    if (!lost || !isNowhere(document.activeElement)) return;
    if (lost.isConnected && !lost.matches(":disabled")) return;
    const { focusIndex: now, length, revealRow: reveal } = latest.current;
    if (length === 0) return;
    const item = lost.isConnected ? itemOf(lost) : null;
    lastFocused.current = null;
    reveal(item ? Number(item.dataset.index) : clampIndex(now, length));
  }, [latest]);

  useLayoutEffect(() => {
    const reveal = pendingReveal.current;
    pendingReveal.current = null;
    if (reveal !== null) {
      revealRow(reveal.index, reveal);
      return;
    }
    rescueFocus();
    // A refresh that moves the card the user is on moves the list's focus with it.
    const item = itemOf(document.activeElement);
    if (item && scroller.current?.contains(item) && Number(item.dataset.index) !== focusIndex) focus(Number(item.dataset.index));
  });
  useEffect(() => previews.subscribe(() => setTimeout(rescueFocus, 0)), [previews, rescueFocus]);

  // The list's focus is where the keyboard focus is: a row, or anything inside a row's card.
  const onFocus = useCallback(
    (e: FocusEvent<HTMLDivElement>) => {
      lastFocused.current = e.target;
      const item = itemOf(e.target);
      if (!item) return;
      const index = Number(item.dataset.index);
      if (index !== latest.current.focusIndex) focus(index);
    },
    [focus, latest],
  );
  const onBlur = useCallback(
    (e: FocusEvent<HTMLDivElement>) => {
      const to = e.relatedTarget as Node | null;
      if (to && !e.currentTarget.contains(to)) lastFocused.current = null;
      else if (!to) setTimeout(rescueFocus, 0);
    },
    [rescueFocus],
  );

  const toggleExpand = useCallback(
    (card: MorningCard) => {
      focus(sorted.indexOf(card));
      setExpandedId((id) => (id === card.id ? null : card.id));
    },
    [focus, sorted],
  );

  const move = (delta: number) => {
    if (sorted.length === 0) return;
    const index = clampIndex(focusIndex + delta, sorted.length);
    if (index === focusIndex) {
      revealRow(index);
      return;
    }
    const list = scroller.current;
    pendingReveal.current = { index, top: list?.scrollTop ?? 0, height: list?.clientHeight ?? 0 };
    focus(index);
  };

  // The card the user is on: the one whose row or open card holds the keyboard focus, else the
  // list's focused card.
  const current = (): MorningCard | undefined => {
    const item = itemOf(document.activeElement);
    const index = item && scroller.current?.contains(item) ? Number(item.dataset.index) : focusIndex;
    return sorted[index];
  };

  useKeyboard({
    j: () => move(1),
    k: () => move(-1),
    " ": () => {
      const card = current();
      if (card) setExpandedId((id) => (id === card.id ? null : card.id));
    },
    "Meta+Enter": () => {
      const card = current();
      if (!card) return;
      approveFromKey(previews, card, decisions);
    },
    "Meta+z": () => {
      const card = current();
      if (card) undo(card);
    },
    e: () => {
      const card = current();
      if (card) setExpandedId(card.id);
    },
    Escape: () => setExpandedId(null),
  });

  // A grid of rows, under which assistive technology reports the focused row as selected. The
  // focused row is the grid's one tab stop.
  return (
    <OpenPreviewsContext.Provider value={previews}>
      <div ref={scroller} className="card-list" role="grid" aria-label="Cards" onFocus={onFocus} onBlur={onBlur}>
        <div className="card-list-inner" role="none" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const card = sorted[item.index]!;
            const open = expanded !== null && card.id === expanded;
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="card-list-item"
                role="none"
                style={{ transform: `translateY(${item.start}px)` }}
              >
                <CardRow
                  card={card}
                  isFocused={item.index === focusIndex}
                  isExpanded={open}
                  onApprove={approve}
                  onUndo={undo}
                  onToggleExpand={toggleExpand}
                />
                {open && (
                  <div role="row">
                    <div role="gridcell">
                      <CardExpanded key={card.id} card={card} />
                    </div>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </OpenPreviewsContext.Provider>
  );
}
