// What the clipboard holds now and which Smart Paste result it is: memory
// only, empty at every start.
import type { ClipboardSnapshot } from './types';

export interface ScratchpadEphemeralState {
  readonly currentClipboard: ClipboardSnapshot | null;
  readonly lastPromptResultId?: string;
  readonly lastPromptResultContent?: string;
}

type Listener = (state: ScratchpadEphemeralState, previous: ScratchpadEphemeralState) => void;

const normaliseLineEnds = (text: string) => text.replaceAll('\r\n', '\n');

export function createScratchpadEphemeralStore() {
  let state: ScratchpadEphemeralState = { currentClipboard: null };
  const listeners = new Set<Listener>();
  const set = (next: ScratchpadEphemeralState) => {
    const previous = state;
    state = next;
    for (const listener of listeners) listener(state, previous);
  };
  return {
    getState: () => state,
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    setCurrentClipboard(snapshot: ClipboardSnapshot | null) {
      const marker = state.lastPromptResultContent;
      // The marker stays only while the clipboard still holds that very result.
      const keep =
        snapshot !== null &&
        snapshot.contentType === 'text' &&
        marker !== undefined &&
        marker !== '' &&
        normaliseLineEnds(marker) === normaliseLineEnds(snapshot.content);
      set(keep ? { ...state, currentClipboard: snapshot } : { currentClipboard: snapshot });
    },
    setLastPromptResultId(id?: string, content?: string) {
      set({ currentClipboard: state.currentClipboard, lastPromptResultId: id, lastPromptResultContent: content });
    },
    getCurrentClipboard: () => state.currentClipboard,
    getLastPromptResultId: () => state.lastPromptResultId,
  };
}

export type ScratchpadEphemeralStore = ReturnType<typeof createScratchpadEphemeralStore>;

export const scratchpadEphemeralStore: ScratchpadEphemeralStore = createScratchpadEphemeralStore();
