// Injected before the page's scripts: watches the chat as it is drawn, so that short-lived states
// (the thinking line, the streamed entry) are seen however fast the stream runs, and marks the
// moments the measurements need in the page's performance timeline.

export interface ChatRecord {
  thinking: string[];
  // The streamed entry's text as last seen, and how many times it changed.
  streamed: string;
  streamedUpdates: number;
  // Times a new streamed text did not begin with the text shown before it (lost pieces).
  notGrowing: number;
  // The time of every animation frame (performance.now() milliseconds).
  frames: number[];
  // When the streamed entry went away (the end of the turn on screen).
  streamEndedAt: number | null;
  // What each animation frame over 20 ms spent its time on, as the browser reports it.
  longFrames: { start: number; duration: number; script: number; layout: number; invokers: string[] }[];
}

export function installChatRecorder(): void {
  const r: ChatRecord = { thinking: [], streamed: "", streamedUpdates: 0, notGrowing: 0, frames: [], streamEndedAt: null, longFrames: [] };
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries() as unknown as {
        startTime: number;
        duration: number;
        renderStart: number;
        styleAndLayoutStart: number;
        scripts: { duration: number; invoker: string }[];
      }[]) {
        if (e.duration <= 20) continue;
        r.longFrames.push({
          start: e.startTime,
          duration: e.duration,
          script: e.scripts.reduce((t, x) => t + x.duration, 0),
          layout: e.styleAndLayoutStart > 0 ? e.startTime + e.duration - e.styleAndLayoutStart : 0,
          invokers: e.scripts.map((x) => `${x.invoker} ${x.duration.toFixed(0)}ms`),
        });
      }
    }).observe({ type: "long-animation-frame", buffered: true });
  } catch {
    // A browser without the long-animation-frame entries reports none.
  }
  (window as unknown as { __chat: ChatRecord }).__chat = r;
  let firstCharMarked = false;

  document.addEventListener(
    "keydown",
    (e) => {
      const t = e.target as HTMLElement | null;
      if (e.key === "Enter" && !e.shiftKey && t?.tagName === "TEXTAREA") {
        performance.mark("chat-send");
        firstCharMarked = false;
        r.streamed = "";
        r.streamedUpdates = 0;
        r.streamEndedAt = null;
      }
    },
    true,
  );

  new MutationObserver(() => {
    const status = document.querySelector(".chat-thinking")?.textContent ?? "";
    if (status && r.thinking[r.thinking.length - 1] !== status) r.thinking.push(status);
    const streamed = document.querySelector(".chat-streaming .chat-text")?.textContent ?? "";
    if (!streamed && r.streamed && r.streamEndedAt === null) r.streamEndedAt = performance.now();
    if (streamed && streamed !== r.streamed) {
      if (!streamed.startsWith(r.streamed)) r.notGrowing++;
      r.streamed = streamed;
      r.streamedUpdates++;
      if (!firstCharMarked) {
        firstCharMarked = true;
        // The text is in the document now; the next animation frame is when it is drawn.
        requestAnimationFrame(() => performance.mark("chat-first-char"));
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });

  const frame = (t: number) => {
    r.frames.push(t);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
