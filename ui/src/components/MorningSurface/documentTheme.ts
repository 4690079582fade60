import { useSyncExternalStore } from "react";

// The root element's data-theme, watched by one observer however many views read it.
const listeners = new Set<() => void>();
let observer: MutationObserver | null = null;

function read(): "light" | "dark" {
  return document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!observer) {
    observer = new MutationObserver(() => listeners.forEach((l) => l()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) {
      observer?.disconnect();
      observer = null;
    }
  };
}

export function useDocumentTheme(): "light" | "dark" {
  return useSyncExternalStore(subscribe, read, () => "light");
}
