#pragma once
// The first-card benchmark's page script, shared by the shell's variant and the bare program: once
// the first card row is in the document and a frame with it has been painted, it calls the page
// channel with the name below, which both programs mark on standard error.
#include <string_view>

inline constexpr std::string_view k_first_card_mark = "bench_first_card";

inline constexpr std::string_view k_first_card_script = R"JS((() => {
  const row = () => document.querySelector('.card-list [role="row"][data-card-id]');
  // A task queued from the frame callback runs once that frame has been painted.
  const report = () => requestAnimationFrame(() => setTimeout(() => {
    window.__BRELLWYN_CHANNEL__.invoke("bench_first_card", {}).catch(() => undefined);
  }, 0));
  const observer = new MutationObserver(() => {
    if (!row()) return;
    observer.disconnect();
    report();
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)JS";
