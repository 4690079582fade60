import { useLayoutEffect, useRef, type RefObject } from "react";

// The latest value of a prop for callbacks that outlive the render that made them (listeners,
// timers, a child's handler). It is stored once the render is committed, before any event can
// reach those callbacks, never during a render that might be thrown away.
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
