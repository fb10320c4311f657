import { beforeEach, describe, expect, it } from 'vitest';
import { createSaveFailureNotice, type SaveStatusSource } from './save-failure-notice';
import { createNoteActionHandler } from '../scratchpad/note-action-handler';
import { createNotesViewRenderer } from '../scratchpad/notes-view-renderer';
import { createPromptsViewRenderer } from '../prompts/prompts-view-renderer';
import { createQuickAddController } from '../scratchpad/quick-add-controller';
import { createScratchpadEphemeralStore } from '../scratchpad/ephemeral-store';
import { renderCurrentClipboardPreview } from '../clipboard/current-preview';
import type { PendingPersistenceRetry } from '../scratchpad/quick-add-retry';
import { uiStateStore } from '../views/store';
import { NOTES_KEY, notesFixture } from '../test-support/notes-fixture';
import { PROMPTS_KEY, promptsFixture } from '../test-support/prompts-fixture';
import { settle } from '../test-support/scripted-storage';
import { NOTE_DIALOG_MARKUP } from '../test-support/note-dialog-markup';

const SHELL = `
  <div id="save-failure-notice" role="alert" hidden><p id="save-failure-notice-text"></p><button type="button" id="save-failure-retry"></button></div>
  <div id="notes-content"></div>
  <div id="prompts-content"></div>
  <div id="quick-add-container">
    <section id="quick-add-preview"><div id="quick-add-preview-content"></div></section>
    <div id="quick-add-status" role="alert" hidden></div>
    <form id="quick-add-form"><button type="submit" id="quick-add-submit" disabled><span id="quick-add-submit-label"></span></button></form>
  </div>
  ${NOTE_DIALOG_MARKUP}`;

const FULL = 'Cannot write app-store.json: No space left on device';
const lease = () => ({ userId: null, isCurrent: () => true, isStrictlyCurrent: () => true });
const translate = (key: string) => `<${key}>`;

// The window as the user sees it: the notes list, the note dialog, the quick
// add dock and the notice, over notes and prompts stores whose storage the
// test makes fail.
async function windowOverStorage() {
  document.body.innerHTML = SHELL;
  const notes = await notesFixture();
  const prompts = await promptsFixture();
  const kept = prompts.store.addPrompt('Kept prompt', 'Rewrite this politely');
  await prompts.store.flush();
  const warnings: string[] = [];
  const sources: SaveStatusSource[] = [
    { saveFailing: () => notes.barrier.saveFailing(), onSaveStatus: (l) => notes.barrier.onSaveStatus(l), retry: () => notes.barrier.retryFailedWrites() },
    { saveFailing: () => prompts.persistence.saveFailing(), onSaveStatus: (l) => prompts.persistence.onSaveStatus(l), retry: () => prompts.persistence.retryPromptsPersistence() },
  ];
  const notice = createSaveFailureNotice({ doc: document, sources: () => sources, translate, logger: { warn: (m) => warnings.push(m) } });
  notice.initialize();

  const dialog = createNoteActionHandler({
    doc: document,
    captureAccountLease: lease,
    notes: () => notes.store,
    writeAndHide: async () => undefined,
    writeOnly: async () => undefined,
    actionsDialog: { showDialog: () => undefined, closeCurrentDialog: () => undefined },
    buildDialogActions: () => [],
    stayVisibleAfterCopy: () => false,
    confirm: async () => true,
    saveImageAsFile: async () => true,
    showError: async () => undefined,
    registerEnter: () => undefined,
    reportError: () => undefined,
    translate,
    logger: { error: () => undefined, debug: () => undefined },
  });
  dialog.initialize();

  const ephemeral = createScratchpadEphemeralStore();
  let retries: readonly PendingPersistenceRetry[] = [];
  const dock = createQuickAddController({
    doc: document,
    notes: () => notes.store,
    ephemeral,
    readFullImage: async () => null,
    captureAccountLease: lease,
    getCachedUserId: () => null,
    runAuthExecutionBoundary: (operation) => operation(),
    flush: () => notes.barrier.flush(),
    retry: () => notes.barrier.retryFailedWrites(),
    retries: { get: () => retries, set: (list) => (retries = list), onQueued: () => () => undefined },
    renderPreview: renderCurrentClipboardPreview,
    syncDockHeight: () => undefined,
    translate,
    logger: { warn: () => undefined, error: () => undefined },
  });
  dock.initialize();

  const renderNotes = createNotesViewRenderer({ uiState: uiStateStore, captureAccountLease: lease, reorderNotes: () => undefined });
  const el = (id: string) => document.getElementById(id)!;
  const roads = {
    async 'the note dialog'(text: string) {
      await dialog.openNoteEditor();
      (el('note-content') as HTMLTextAreaElement).value = text;
      el('note-form').dispatchEvent(new Event('submit', { cancelable: true }));
    },
    async 'the quick add dock'(text: string) {
      ephemeral.setCurrentClipboard({ contentType: 'text', content: text });
      el('quick-add-form').dispatchEvent(new Event('submit', { cancelable: true }));
      await dock.settled();
    },
    async 'a prompt edit'(text: string) {
      prompts.store.updatePrompt(kept.id, 'Kept prompt', text);
    },
  };
  const noticeShown = () => (el('save-failure-notice').hidden ? null : el('save-failure-notice-text').textContent);
  const renderPrompts = createPromptsViewRenderer({ uiState: uiStateStore, captureAccountLease: lease, reorderPrompts: () => undefined });
  // The rows of both lists marked as not saved, by the text they show.
  const unsavedRows = () => {
    renderNotes(el('notes-content'), notes.store.getSortedNotes(null), null, false, '', [], notes.store.isNoteSaved);
    renderPrompts(el('prompts-content'), prompts.store.getPrompts(null), '', undefined, [], prompts.store.isPromptSaved);
    return [...document.querySelectorAll('.is-unsaved .clamp-2-lines')].map((row) => row.textContent);
  };
  const stored = () => ({
    notes: (notes.stored()?.state.notes as Array<{ content: string }> | undefined)?.map((note) => note.content) ?? [],
    prompt: prompts.stored()?.state.prompts.find((prompt) => prompt.id === kept.id)?.content,
  });
  return { notes, prompts, notice, roads, noticeShown, unsavedRows, stored, warnings, el };
}

beforeEach(() => {
  document.body.innerHTML = '';
});

describe('a save that fails', () => {
  // Each road, the storage it writes to, and the later change of the same
  // kind that succeeds once space is freed.
  const cases = [
    { road: 'the note dialog', storage: 'notes', unsaved: ['typed on a full disk'] },
    { road: 'the quick add dock', storage: 'notes', unsaved: ['typed on a full disk'] },
    { road: 'a prompt edit', storage: 'prompts', unsaved: ['Kept prompt'] },
  ] as const;

  it.each(cases)('made through $road is told in the window until a later save succeeds', async ({ road, storage, unsaved }) => {
    const w = await windowOverStorage();
    await w.roads['the note dialog']('saved before the disk filled');
    await settle();
    expect(w.noticeShown()).toBeNull();

    w[storage].host.failNextWrites(1, FULL);
    await w.roads[road]('typed on a full disk');
    await settle();
    expect(w.noticeShown()).toBe('<saveStatus.failed>');
    // Only the change that did not reach the file is marked, never what did.
    expect(w.unsavedRows()).toEqual(unsaved);
    expect(w.el('quick-add-status').hidden).toBe(road !== 'the quick add dock');
    expect(w.stored().notes).toEqual(['saved before the disk filled']);
    expect(w.stored().prompt).toBe('Rewrite this politely');

    // Space is freed; the next change saves everything and the notice goes.
    await w.roads[storage === 'notes' ? 'the note dialog' : 'a prompt edit']('written after space was freed');
    await settle();
    expect(w.noticeShown()).toBeNull();
    expect(w.unsavedRows()).toEqual([]);
    expect(w.el('quick-add-status').hidden).toBe(true);
    if (storage === 'notes') {
      expect(w.stored().notes).toEqual(['written after space was freed', 'typed on a full disk', 'saved before the disk filled']);
    } else {
      expect(w.stored().prompt).toBe('written after space was freed');
    }
  });

  it('made to a prompt before a sign-in claims the prompts goes to the file with the claim, and only then is the notice gone', async () => {
    const w = await windowOverStorage();
    w.prompts.host.failNextWrites(1, FULL);
    await w.roads['a prompt edit']('typed on a full disk');
    await settle();
    expect(w.noticeShown()).toBe('<saveStatus.failed>');
    expect(w.unsavedRows()).toEqual(['Kept prompt']);

    w.prompts.store.claimUnownedPrompts('user-a');
    await settle();
    expect(w.stored().prompt).toBe('typed on a full disk');
    expect(w.prompts.stored()!.state.prompts[0]!.metadata).toMatchObject({ syncOwnerUserId: 'user-a' });
    expect(w.noticeShown()).toBeNull();
    expect(w.unsavedRows()).toEqual([]);
  });

  it('stays told while a save is under way, and the notice\'s button saves again', async () => {
    const w = await windowOverStorage();
    w.notes.host.failNextWrites(1, FULL);
    await w.roads['the note dialog']('typed on a full disk');
    await settle();
    expect(w.noticeShown()).toBe('<saveStatus.failed>');

    const release = w.notes.host.holdNextWrite();
    w.el('save-failure-retry').click();
    await settle();
    // The retry has not answered yet: the failure still stands, and shows.
    expect(w.noticeShown()).toBe('<saveStatus.failed>');
    expect(w.unsavedRows()).toEqual(['typed on a full disk']);
    release();
    await w.notice.settled();
    await settle();
    expect(w.noticeShown()).toBeNull();
    expect(w.unsavedRows()).toEqual([]);
    expect(w.stored().notes).toEqual(['typed on a full disk']);
  });

  it('that fails again keeps the notice and logs no note text', async () => {
    const w = await windowOverStorage();
    w.notes.host.failNextWrites(2, FULL);
    await w.roads['the note dialog']('my secret note');
    await settle();
    w.el('save-failure-retry').click();
    await w.notice.settled();
    await settle();
    expect(w.noticeShown()).toBe('<saveStatus.failed>');
    expect(w.warnings).toEqual([`[STORAGE] Saving again failed: ${FULL}`]);
    expect(w.notes.host.values.get(NOTES_KEY)).toBeUndefined();
    expect(w.prompts.host.values.get(PROMPTS_KEY)).toBeDefined();
  });
});
