import { useCallback, useEffect, useState } from "react";
import { applyTheme, initialTheme, readThemeOverride, writeThemeOverride, type Theme } from "../lib/theme";

export function useTheme(): { theme: Theme; setTheme: (theme: Theme) => void; toggle: () => void } {
  const [theme, setThemeState] = useState<Theme>(initialTheme);

  useEffect(() => {
    applyTheme(theme);
  }, [theme]);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    let query: MediaQueryList;
    try {
      query = window.matchMedia("(prefers-color-scheme: dark)");
    } catch {
      return;
    }
    // A stored override, looked up at the time of the change, keeps the user's choice.
    const onChange = (e: MediaQueryListEvent) => {
      if (readThemeOverride() === null) setThemeState(e.matches ? "dark" : "light");
    };
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  const setTheme = useCallback((next: Theme) => {
    writeThemeOverride(next);
    setThemeState(next);
  }, []);

  const toggle = useCallback(() => {
    setThemeState((current) => {
      const next: Theme = current === "dark" ? "light" : "dark";
      writeThemeOverride(next);
      return next;
    });
  }, []);

  return { theme, setTheme, toggle };
}
