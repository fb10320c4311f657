// Closing an editor without losing what the user typed. The question is
// asynchronous (a native dialog), so by the time the answer comes the editor
// may have been saved, refilled, closed or edited further; the answer only
// counts for the exact editor state it was asked about.

export interface EditorDismissalOptions {
  /** A text standing for the editor's current content; equal texts mean nothing changed. */
  readonly readDraft: () => string;
  readonly isOpen: () => boolean;
  readonly close: () => void;
  /** Answers true when the user agrees to discard the changes. */
  readonly confirmDiscard: () => Promise<boolean>;
}

export interface EditorDismissalGuard {
  /** The current content becomes the unchanged state; a question in progress no longer counts. */
  markClean(): void;
  /** Closes at once when nothing changed, otherwise asks first; fails with the question's failure. */
  requestDismiss(): Promise<void>;
}

export function createEditorDismissalGuard(options: EditorDismissalOptions): EditorDismissalGuard {
  let baseline = options.readDraft();
  // Raised on every markClean: an answer given for an older generation is stale.
  let generation = 0;
  let pending: symbol | null = null;

  return {
    markClean() {
      baseline = options.readDraft();
      generation += 1;
      pending = null;
    },

    async requestDismiss() {
      if (!options.isOpen() || pending !== null) return;
      const asked = options.readDraft();
      if (asked === baseline) {
        options.close();
        return;
      }
      const token = Symbol('discard question');
      const askedGeneration = generation;
      pending = token;
      try {
        const discard = await options.confirmDiscard();
        if (
          discard &&
          generation === askedGeneration &&
          options.isOpen() &&
          options.readDraft() === asked
        ) {
          options.close();
        }
      } finally {
        if (pending === token) pending = null;
      }
    },
  };
}
