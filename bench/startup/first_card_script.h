#pragma once
// The first-card benchmark's page script, shared by the shell's variant and the bare program: once
// the first card row is in the document and a frame with it has been painted, it calls the page
// channel with the name below, which both programs mark on standard error. It also marks the
// first frame painted with text in it ("bench_first_text"), and each time the page's text comes
// goes ("bench_blank_start") and comes back, the blank time ("bench_blank_<ms>"), and a timeline
// ("bench_t_<mark>_<ms>": the navigation's start in ms since the epoch, then page times): both
// programs write every "bench_" name they see.
#include <string_view>

inline constexpr std::string_view k_first_card_mark = "bench_first_card";
inline constexpr std::string_view k_bench_mark_prefix = "bench_";

inline constexpr std::string_view k_first_card_script = R"JS((() => {
  const row = () => document.querySelector('.card-list [role="row"][data-card-id]');
  // A task queued from the frame callback runs once that frame has been painted.
  const report = () => requestAnimationFrame(() => setTimeout(() => {
    at("painted");
    window.__BRELLWYN_CHANNEL__.invoke("bench_first_card", {}).catch(() => undefined);
  }, 0));
  const mark = (name) => window.__BRELLWYN_CHANNEL__.invoke(name, {}).catch(() => undefined);
  // The timeline: when the page's navigation began (ms since the epoch), then page times (ms
  // since that start) of the document parsed, the page's root first filled and the first row.
  const at = (name) => mark("bench_t_" + name + "_" + Math.round(performance.now()));
  mark("bench_t_nav_" + Math.round(performance.timeOrigin));
  document.addEventListener("DOMContentLoaded", () => at("dom"), { once: true });
  let filled = false;
  let watchText = null;
  const observer = new MutationObserver(() => {
    if (!filled && document.getElementById("root")?.firstChild) {
      filled = true;
      at("root");
    }
    if (!row()) return;
    at("row");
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
