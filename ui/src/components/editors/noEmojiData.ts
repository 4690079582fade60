// The editor's emoji picker is off, so its emoji data (a chunk for each of two dozen locales) is
// left out of the build: this stands in for the module that would load it.
export function loadFrimousseData(): Promise<never> {
  return Promise.reject(new Error("no emoji data in this build"));
}

export function searchEmojis<T>(): T[] {
  return [];
}
