// The window's notice that the user's latest notes or prompts are not on
// disk. It shows as soon as a save of either fails and goes by itself when a
// later save succeeds; its button runs the failed saves again.
import { t } from '../i18n';
import logger, { type Logger } from '../logger';
import { getPromptPersistence } from '../prompts/store';
import { getScratchpadPersistence } from '../scratchpad/store';
import { LANGUAGE_CHANGED_EVENT } from '../settings/settings-side-effects';
import { toErrorMessage } from './error-utils';

/** A store whose saves can fail: the notes and the prompts each have one. */
export interface SaveStatusSource {
  saveFailing(): boolean;
  onSaveStatus(listener: (failing: boolean) => void): () => void;
  retry(): Promise<void>;
}

export interface SaveFailureNoticeDependencies {
  readonly doc: Document;
  readonly sources: () => readonly SaveStatusSource[];
  readonly translate: (key: string) => string;
  readonly logger: Pick<Logger, 'warn'>;
}

export function createSaveFailureNotice(deps: SaveFailureNoticeDependencies) {
  let elements: { notice: HTMLElement; text: HTMLElement; retry: HTMLButtonElement } | null = null;
  let sources: readonly SaveStatusSource[] = [];
  let teardown: Array<() => void> = [];
  let retrying: Promise<void> = Promise.resolve();

  function render(): void {
    if (elements === null) return;
    const failing = sources.some((source) => source.saveFailing());
    elements.text.textContent = deps.translate('saveStatus.failed');
    elements.retry.textContent = deps.translate('saveStatus.retry');
    elements.notice.hidden = !failing;
  }

  async function retry(): Promise<void> {
    const failing = sources.filter((source) => source.saveFailing());
    const results = await Promise.allSettled(failing.map((source) => source.retry()));
    for (const result of results) {
      if (result.status === 'rejected') deps.logger.warn(`[STORAGE] Saving again failed: ${toErrorMessage(result.reason)}`);
    }
  }

  return {
    initialize(): void {
      if (elements !== null) return;
      const notice = deps.doc.getElementById('save-failure-notice');
      const text = deps.doc.getElementById('save-failure-notice-text');
      const button = deps.doc.getElementById('save-failure-retry');
      if (notice === null || text === null || !(button instanceof HTMLButtonElement)) {
        deps.logger.warn('[STORAGE] Could not find the save failure notice');
        return;
      }
      elements = { notice, text, retry: button };
      sources = deps.sources();
      const onRetry = () => {
        retrying = retry();
      };
      button.addEventListener('click', onRetry);
      const view = deps.doc.defaultView;
      view?.addEventListener(LANGUAGE_CHANGED_EVENT, render);
      teardown = [
        () => button.removeEventListener('click', onRetry),
        () => view?.removeEventListener(LANGUAGE_CHANGED_EVENT, render),
        ...sources.map((source) => source.onSaveStatus(render)),
      ];
      render();
    },
    cleanup(): void {
      for (const step of teardown.splice(0)) step();
      if (elements !== null) elements.notice.hidden = true;
      elements = null;
      sources = [];
    },
    /** The run of the last retry, so tests can wait for it. */
    settled: (): Promise<void> => retrying,
  };
}

export type SaveFailureNotice = ReturnType<typeof createSaveFailureNotice>;

export const saveFailureNotice: SaveFailureNotice = createSaveFailureNotice({
  doc: document,
  sources: () => {
    const notes = getScratchpadPersistence();
    const prompts = getPromptPersistence();
    return [
      { saveFailing: () => notes.saveFailing(), onSaveStatus: (listener) => notes.onSaveStatus(listener), retry: () => notes.retryFailedWrites() },
      { saveFailing: () => prompts.saveFailing(), onSaveStatus: (listener) => prompts.onSaveStatus(listener), retry: () => prompts.retryPromptsPersistence() },
    ];
  },
  translate: (key) => t(key),
  logger,
});
