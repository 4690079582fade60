#pragma once
// The first-card benchmark's page script, shared by the shell's variant and the bare program: once
// the first card row is in the document and a frame with it has been painted, it calls the page
// channel with the name below, which both programs mark on standard error. It also marks the
// first frame painted with text in it ("bench_first_text"), and each time the page's text comes
// goes ("bench_blank_start") and comes back, the blank time ("bench_blank_<ms>"): the shell's
// variant writes every "bench_" name it sees.
#include <string_view>

inline constexpr std::string_view k_first_card_mark = "bench_first_card";
inline constexpr std::string_view k_bench_mark_prefix = "bench_";

inline constexpr std::string_view k_first_card_script = R"JS((() => {
  const row = () => document.querySelector('.card-list [role="row"][data-card-id]');
  // A task queued from the frame callback runs once that frame has been painted.
  const report = () => requestAnimationFrame(() => setTimeout(() => {
    window.__BRELLWYN_CHANNEL__.invoke("bench_first_card", {}).catch(() => undefined);
  }, 0));
  const mark = (name) => window.__BRELLWYN_CHANNEL__.invoke(name, {}).catch(() => undefined);
  let watchText = null;
  const observer = new MutationObserver(() => {
    if (!row()) return;
    observer.disconnect();
    watchText.disconnect();
    report();
  });
  observer.observe(document, { childList: true, subtree: true });
  let texted = false;
  let blankSince = null;
  const painted = (f) => requestAnimationFrame(() => setTimeout(f, 0));
  watchText = new MutationObserver(() => {
    // textContent needs no layout; the root holds only the page's own elements.
    const root = document.getElementById("root");
    const blank = !root || root.textContent.trim() === "";
    if (!texted) {
      if (blank) return;
      texted = true;
      painted(() => mark("bench_first_text"));
    } else if (blank && blankSince === null) {
      blankSince = performance.now();
      mark("bench_blank_start");
    } else if (!blank && blankSince !== null) {
      const since = blankSince;
      blankSince = null;
      painted(() => mark("bench_blank_" + Math.round(performance.now() - since)));
    }
  });
  watchText.observe(document, { childList: true, subtree: true, characterData: true });
})();
)JS";
