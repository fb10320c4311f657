// A turn of the page's event loop for work that yields between slices.
// A chain of zero-delay timers is the wrong tool here: once timers nest five
// deep the engine clamps them, and while the window is hidden (which is most
// of this app's life) it aligns them to a second each, so twenty slices of a
// sync run took ten seconds. A message to ourselves is a plain task, neither
// clamped nor throttled, and input and drawing still get their turn between.

export function nextTurn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Runs `task` after a short pause that lets input and a frame in first. In a
 * hidden window there is nothing to draw, and a chain of such timers would be
 * held back to a second each, so the task takes the next turn instead.
 */
export function afterPause(task: () => void, pauseMs: number): void {
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') void nextTurn().then(task);
  else setTimeout(task, pauseMs);
}
