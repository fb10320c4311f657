import { describe, expect, it } from 'vitest';
import { parseServerRevision } from '../lib/server-revision';
import { serializePromptSyncContent, serializeScratchpadNoteSyncContent } from '../lib/sync-payload';
import { RealtimeEventWatermarks, resolveRealtimeNoteDeleteAction } from './incoming-sync';
import { OTHER_USER, USER, noteRow, promptRow, syncStores } from './test-fixtures';

const N1 = '00000000-0000-4000-8000-000000000001';
const P1 = '00000000-0000-4000-8000-0000000000a1';
const T1 = '2026-03-01T10:00:01.000001+00:00';
const T2 = '2026-03-01T10:00:01.000002+00:00';
const rev = (text: string) => parseServerRevision(text)!;

describe('RealtimeEventWatermarks', () => {
  it.each([
    ['no entry', [], T1, true],
    ['an equal commit', [T1], T1, true],
    ['a newer commit', [T1], T2, true],
    ['an older commit', [T2], T1, false],
    ['an older commit after a lower mark came later', [T2, T1], T1, false],
  ])('%s', (_name, marks, asked, allowed) => {
    const watermarks = new RealtimeEventWatermarks();
    for (const mark of marks) watermarks.markApplied(N1, rev(mark));
    expect(watermarks.canApply(N1, rev(asked))).toBe(allowed);
    expect(watermarks.canApply('another-row', rev(T1))).toBe(true);
  });
});

describe('resolveRealtimeNoteDeleteAction', () => {
  it.each([
    [false, false, 'apply-remote-delete'],
    [true, false, 'preserve-local-delete'],
    [false, true, 'defer-behind-local-upsert'],
    [true, true, 'defer-behind-local-upsert'],
  ])('pending delete %s, pending upsert %s', (hasPendingDelete, hasPendingUpsert, action) => {
    expect(resolveRealtimeNoteDeleteAction({ hasPendingDelete, hasPendingUpsert })).toBe(action);
  });
});

describe('processSyncedItem: notes', () => {
  it('applies a new note as synchronised with the row time, and answers unchanged for the same row again', async () => {
    const s = await syncStores();
    const row = noteRow(N1, { content: 'from the cloud', timestamp: 5, sortOrder: 2 });
    expect(s.incoming.processSyncedItem(row, USER, { forceNoteApply: true })).toBe('applied');
    expect(s.notes.getNoteById(N1)).toMatchObject({
      content: 'from the cloud',
      sortOrder: 2,
      metadata: { isSynced: true, cloudUpdatedAt: row.updated_at, syncOwnerUserId: USER },
    });
    expect(s.lines).toContain(`info [SYNC] Applied scratchpad note: ${N1}`);
    expect(s.incoming.processSyncedItem(row, USER, { forceNoteApply: true })).toBe('unchanged');
    expect(s.lines).toContain(`debug [SYNC] Skipping scratchpad note ${N1} - no changes`);
  });

  it('never stores a full-size image or a foreign owner that a row carries', async () => {
    const s = await syncStores();
    const row = noteRow(N1, {
      content: 'thumbnail-data',
      contentType: 'image',
      metadata: { isThumbnail: true, originalImageData: 'full-size-image', syncOwnerUserId: OTHER_USER },
    });
    expect(s.incoming.processSyncedItem(row, USER, { forceNoteApply: true })).toBe('applied');
    const metadata = s.notes.getNoteById(N1)!.metadata!;
    expect(metadata).toMatchObject({ isThumbnail: true, syncOwnerUserId: USER });
    expect(metadata).not.toHaveProperty('originalImageData');
  });

  it('forced, replaces a note whose stored version is as new as the row', async () => {
    const s = await syncStores();
    const row = noteRow(N1, { content: 'first' });
    s.incoming.processSyncedItem(row, USER, { forceNoteApply: true });
    const sameVersion = { ...noteRow(N1, { content: 'rewritten' }), updated_at: row.updated_at };
    expect(s.incoming.processSyncedItem(sameVersion, USER, { forceNoteApply: false })).toBe('unchanged');
    expect(s.incoming.processSyncedItem(sameVersion, USER, { forceNoteApply: true })).toBe('applied');
    expect(s.notes.getNoteById(N1)!.content).toBe('rewritten');
  });

  it.each([
    ['a pending upsert', (s: Awaited<ReturnType<typeof syncStores>>) => s.notes.updateNote(N1, 'local edit', USER)],
    ['a pending deletion', (s: Awaited<ReturnType<typeof syncStores>>) => s.notes.deleteNote(N1, { syncUserId: USER })],
  ])('defers behind %s of the account and leaves the local state', async (_name, intent) => {
    const s = await syncStores();
    s.incoming.processSyncedItem(noteRow(N1, { content: 'synced' }), USER, { forceNoteApply: true });
    intent(s);
    const before = s.notes.getState();
    expect(s.incoming.processSyncedItem(noteRow(N1, { content: 'remote edit' }, T2), USER, { forceNoteApply: true })).toBe('deferred');
    expect(s.notes.getState()).toBe(before);
    expect(s.lines).toContain(`debug [SYNC] Deferring scratchpad note ${N1} behind local intent`);
  });

  it("answers unchanged for a note of another account and leaves it alone", async () => {
    const s = await syncStores();
    s.incoming.processSyncedItem(noteRow(N1, { content: 'theirs' }), OTHER_USER, { forceNoteApply: true });
    expect(s.incoming.processSyncedItem(noteRow(N1, { content: 'mine' }, T2), USER, { forceNoteApply: true })).toBe('unchanged');
    expect(s.notes.getNoteById(N1)!.content).toBe('theirs');
  });
});

describe('processSyncedItem: what it refuses', () => {
  it.each([
    ['a note without content', noteRow(N1, { content: '  ' }), 'warn [SYNC] Invalid scratchpad note schema: A synced Note must contain non-empty content.'],
    ['a note of another id', { ...noteRow(N1, { content: 'x' }), id: P1 }, `warn [SYNC] Rejecting scratchpad note row ${P1} with mismatched payload id ${N1}`],
    ['a prompt with a blank text', promptRow(P1, { content: ' ' }), undefined],
    ['a prompt of another id', { ...promptRow(P1, {}), id: N1 }, `warn [SYNC] Rejecting AI prompt row ${N1} with mismatched payload id ${P1}`],
    ['an unknown type', { ...noteRow(N1, { content: 'x' }), type: 'clipboard-entry' }, undefined],
  ])('rejects %s and changes nothing', async (_name, row, line) => {
    const s = await syncStores();
    expect(s.incoming.processSyncedItem(row, USER, { forceNoteApply: true })).toBe('rejected');
    expect(s.notes.getState().notes).toEqual([]);
    expect(s.prompts.getState().prompts).toEqual([]);
    if (line !== undefined) expect(s.lines).toContain(line);
    if (row.type === 'ai-prompt' && line === undefined) expect(s.lines.some((entry) => entry.startsWith('warn [SYNC] Invalid prompt schema:'))).toBe(true);
  });

  it('fails on a text that is no JSON without quoting the text', async () => {
    const s = await syncStores();
    const row = { ...noteRow(N1, {}), content: 'my secret note, not JSON' };
    let thrown: unknown;
    try {
      s.incoming.processSyncedItem(row, USER, { forceNoteApply: true });
    } catch (error) {
      thrown = error;
    }
    expect((thrown as Error).message).toBe(`Cloud item ${N1} content is not valid JSON`);
  });
});

describe('processSyncedItem: prompts', () => {
  it('applies a row with its cloud times and never answers unchanged', async () => {
    const s = await syncStores();
    const row = promptRow(P1, { templateId: 'tpl', sortOrder: 3, updatedAt: '2026-03-01T09:59:00.000Z' });
    expect(s.incoming.processSyncedItem(row, USER, { forceNoteApply: true })).toBe('applied');
    expect(s.incoming.processSyncedItem(row, USER, { forceNoteApply: true })).toBe('applied');
    expect(s.prompts.getPromptById(P1, USER)).toMatchObject({
      description: 'Cloud prompt',
      sortOrder: 3,
      metadata: { isSynced: true, templateId: 'tpl', cloudCreatedAt: row.created_at, cloudUpdatedAt: row.updated_at, syncOwnerUserId: USER },
    });
    expect(s.lines).toContain(`info [SYNC] Applied prompt: ${P1}`);
  });

  it('defers behind a pending deletion of the account', async () => {
    const s = await syncStores();
    s.incoming.processSyncedItem(promptRow(P1, {}), USER, { forceNoteApply: true });
    s.prompts.deletePrompt(P1, { syncUserId: USER });
    expect(s.incoming.processSyncedItem(promptRow(P1, { content: 'new' }, T2), USER, { forceNoteApply: true })).toBe('deferred');
    expect(s.prompts.getPendingDeletedPromptIds(USER)).toEqual([P1]);
    expect(s.lines).toContain(`debug [SYNC] Deferring prompt ${P1} behind local deletion`);
  });

  // The local edit is stamped by the device clock, the row by the server's.
  it.each([
    ['an unsynced edit, device clock behind the server', '2026-03-01T10:00:00.000Z', 'other cloud text', 'deferred', 'local text'],
    ['an unsynced edit, device clock ahead of the server', '2026-03-01T10:10:00.000Z', 'other cloud text', 'deferred', 'local text'],
    ['an unsynced edit whose own write comes back, device clock ahead', '2026-03-01T10:10:00.000Z', 'echo', 'applied', 'local text'],
  ])('%s: %s', async (_name, editedAt, cloudText, outcome, kept) => {
    const s = await syncStores();
    s.incoming.processSyncedItem(promptRow(P1, { content: 'synced text' }, '2026-03-01T09:00:00.000000+00:00'), USER, { forceNoteApply: true });
    s.clock.ms = Date.parse(editedAt);
    s.prompts.updatePrompt(P1, 'Cloud prompt', 'local text', { syncOwnerUserId: USER });
    const local = s.prompts.getPromptById(P1, USER)!;
    expect(local.metadata?.isSynced).toBe(false);
    const row =
      cloudText === 'echo'
        ? { ...promptRow(P1, {}), content: serializePromptSyncContent(local) }
        : promptRow(P1, { content: cloudText, updatedAt: '2026-03-01T10:00:04.000Z' });
    expect(s.incoming.processSyncedItem(row, USER, { forceNoteApply: true })).toBe(outcome);
    expect(s.prompts.getPromptById(P1, USER)!.content).toBe(kept);
    expect(s.prompts.getPromptById(P1, USER)!.metadata?.isSynced).toBe(outcome === 'applied');
    if (outcome === 'deferred') expect(s.lines).toContain(`debug [SYNC] Deferring prompt ${P1} behind unsynced local edit`);
  });

  it('defers a row older than a synchronised local revision, and applies a newer one', async () => {
    const s = await syncStores();
    const newer = '2026-03-01T10:00:09.000000+00:00';
    s.incoming.processSyncedItem(promptRow(P1, { updatedAt: newer }, newer), USER, { forceNoteApply: true });
    expect(s.incoming.processSyncedItem(promptRow(P1, { content: 'old' }, '2026-03-01T10:00:08.000000+00:00'), USER, { forceNoteApply: true })).toBe('deferred');
    expect(s.lines).toContain(`debug [SYNC] Deferring older cloud prompt behind a newer local revision: ${P1}`);
    expect(s.incoming.processSyncedItem(promptRow(P1, { content: 'new' }, '2026-03-01T10:00:10.000000+00:00'), USER, { forceNoteApply: true })).toBe('applied');
    expect(s.prompts.getPromptById(P1, USER)!.content).toBe('new');
  });

  it('applies a newer edit over a copy whose writer clock ran ahead of the server, and still defers an older row', async () => {
    const s = await syncStores();
    // Written at server time 10:00:05 by a device whose clock read 10:10.
    s.incoming.processSyncedItem(promptRow(P1, { content: 'from ahead', updatedAt: '2026-03-01T10:10:00.000Z' }, '2026-03-01T10:00:05.000000+00:00'), USER, {
      forceNoteApply: true,
    });
    const older = promptRow(P1, { content: 'older', updatedAt: '2026-03-01T10:00:04.000Z' }, '2026-03-01T10:00:04.000000+00:00');
    expect(s.incoming.processSyncedItem(older, USER, { forceNoteApply: true })).toBe('deferred');
    const newer = promptRow(P1, { content: 'edited two seconds later', updatedAt: '2026-03-01T10:00:07.000Z' }, '2026-03-01T10:00:07.000000+00:00');
    expect(s.incoming.processSyncedItem(newer, USER, { forceNoteApply: true })).toBe('applied');
    expect(s.prompts.getPromptById(P1, USER)!.content).toBe('edited two seconds later');
  });

  it('answers deferred when the store refuses a prompt of another account', async () => {
    const s = await syncStores();
    s.incoming.processSyncedItem(promptRow(P1, { content: 'theirs' }), OTHER_USER, { forceNoteApply: true });
    expect(s.incoming.processSyncedItem(promptRow(P1, { content: 'mine' }, T2), USER, { forceNoteApply: true })).toBe('deferred');
    expect(s.prompts.getPromptById(P1)!.content).toBe('theirs');
  });
});

describe('acknowledgeMatchingNoteUpsert', () => {
  it.each([
    ['the exact pending text', (text: string) => text, true],
    ['another text', (text: string) => text.replace('local words', 'other words'), false],
  ])('with %s', async (_name, content, cleared) => {
    const s = await syncStores();
    const note = s.notes.addNote('local words', 'text', { syncOwnerUserId: USER })!;
    const row = { ...noteRow(note.id, {}), content: content(serializeScratchpadNoteSyncContent(note)) };
    expect(s.incoming.acknowledgeMatchingNoteUpsert(row, USER)).toBe(cleared);
    expect(s.notes.hasPendingUpsertNote(note.id, USER)).toBe(!cleared);
    expect(s.notes.getNoteById(note.id)!.metadata?.cloudUpdatedAt).toBe(cleared ? row.updated_at : undefined);
  });

  it('leaves a pending upsert of another account', async () => {
    const s = await syncStores();
    const note = s.notes.addNote('their words', 'text', { syncOwnerUserId: OTHER_USER })!;
    const row = { ...noteRow(note.id, {}), content: serializeScratchpadNoteSyncContent(note) };
    expect(s.incoming.acknowledgeMatchingNoteUpsert(row, USER)).toBe(false);
    expect(s.notes.hasPendingUpsertNote(note.id, OTHER_USER)).toBe(true);
  });
});

describe('handleIncomingSync', () => {
  it('settles the echo of a pending upsert, applies the row, marks it and saves the status', async () => {
    const s = await syncStores();
    const note = s.notes.addNote('written here', 'text', { syncOwnerUserId: USER })!;
    const row = { ...noteRow(note.id, {}), content: serializeScratchpadNoteSyncContent(note) };
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleIncomingSync(row, T2, watermarks, USER);
    expect(s.notes.getPendingUpsertNoteIds(USER)).toEqual([]);
    expect(s.notes.getNoteById(note.id)!.metadata).toMatchObject({ isSynced: true, cloudUpdatedAt: row.updated_at });
    expect(watermarks.canApply(note.id, rev(T1))).toBe(false);
    expect(s.status).toMatchObject({ lastSyncMarks: 1, saves: 1, errors: [] });
  });

  it('skips an event older than one already applied', async () => {
    const s = await syncStores();
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleIncomingSync(noteRow(N1, { content: 'newer' }), T2, watermarks, USER);
    await s.incoming.handleIncomingSync(noteRow(N1, { content: 'older' }, '2026-03-01T10:00:06.000000+00:00'), T1, watermarks, USER);
    expect(s.notes.getNoteById(N1)!.content).toBe('newer');
    expect(s.lines).toContain(`debug [SYNC] Skipping stale incoming: ${N1}`);
    expect(s.status.saves).toBe(1);
  });

  it('does not advance the watermark past a deferred row, but still saves', async () => {
    const s = await syncStores();
    const note = s.notes.addNote('local', 'text', { syncOwnerUserId: USER })!;
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleIncomingSync(noteRow(note.id, { content: 'remote' }), T2, watermarks, USER);
    expect(s.notes.getNoteById(note.id)!.content).toBe('local');
    expect(watermarks.canApply(note.id, rev(T1))).toBe(true);
    expect(s.status).toMatchObject({ lastSyncMarks: 1, saves: 1 });
  });

  it.each([
    [false, []],
    [true, ['error [SYNC] Failed to save status after incoming sync failure: host storage is gone']],
  ])('fails on a rejected row, records the error and saves it (save fails: %s)', async (failSave, extra) => {
    const s = await syncStores();
    s.status.failSave = failSave;
    const watermarks = new RealtimeEventWatermarks();
    const message = `Supabase returned an invalid scratchpad-note row: ${N1}`;
    await expect(s.incoming.handleIncomingSync(noteRow(N1, { content: '' }), T2, watermarks, USER)).rejects.toThrow(message);
    expect((s.status.errors[0] as Error).message).toBe(message);
    expect(s.status).toMatchObject({ lastSyncMarks: 0, saves: 1 });
    expect(s.lines.filter((line) => line.startsWith('error'))).toEqual([`error [SYNC] Failed to process incoming: ${message}`, ...extra]);
    expect(watermarks.canApply(N1, rev(T1))).toBe(true);
  });

  it('skips a row of a type a newer version wrote with a warning, so the channel is not torn down for it', async () => {
    const s = await syncStores();
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleIncomingSync({ ...noteRow(N1, { content: 'x' }), type: 'clipboard-entry' }, T2, watermarks, USER);
    expect(s.lines).toContain(`warn [SYNC] Skipping cloud item ${N1} of unsupported type clipboard-entry`);
    expect(s.status.errors).toEqual([]);
    expect(s.notes.getNoteById(N1)).toBeUndefined();
  });
});

describe('handleDeleteSync', () => {
  async function syncedNoteAndPrompt() {
    const s = await syncStores();
    s.incoming.processSyncedItem(noteRow(N1, { content: 'synced note' }), USER, { forceNoteApply: true });
    s.incoming.processSyncedItem(promptRow(P1, {}), USER, { forceNoteApply: true });
    return s;
  }

  it.each([
    ['a note event', N1, 'scratchpad-note' as const],
    ['an event without a type, for a note', N1, null],
    ['a prompt event', P1, 'ai-prompt' as const],
    ['an event without a type, for a prompt', P1, null],
  ])('%s deletes the item without recording a deletion to send', async (_name, id, type) => {
    const s = await syncedNoteAndPrompt();
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleDeleteSync(id, T2, watermarks, USER, type);
    expect(s.notes.getNoteById(N1) === undefined).toBe(id === N1);
    expect(s.prompts.getPromptById(P1) === undefined).toBe(id === P1);
    expect(s.notes.getPendingDeletedNoteIds(USER)).toEqual([]);
    expect(s.prompts.getPendingDeletedPromptIds(USER)).toEqual([]);
    expect(watermarks.canApply(id, rev(T1))).toBe(false);
    expect(s.lines).toContain(`info [SYNC] Applied delete: ${id}`);
    expect(s.status.saves).toBe(0);
  });

  it('of one type leaves an item of the other type with that id', async () => {
    const s = await syncedNoteAndPrompt();
    await s.incoming.handleDeleteSync(N1, T2, new RealtimeEventWatermarks(), USER, 'ai-prompt');
    expect(s.notes.getNoteById(N1)).toBeDefined();
  });

  it('is deferred behind a pending local upsert, keeping the note and the watermark', async () => {
    const s = await syncedNoteAndPrompt();
    s.notes.updateNote(N1, 'edited here', USER);
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleDeleteSync(N1, T2, watermarks, USER, null);
    expect(s.notes.getNoteById(N1)!.content).toBe('edited here');
    expect(s.notes.getPendingUpsertNoteIds(USER)).toEqual([N1]);
    expect(watermarks.canApply(N1, rev(T1))).toBe(true);
    expect(s.lines).toContain(`debug [SYNC] Deferring delete ${N1} behind local Note intent`);
  });

  it('keeps a pending local deletion and its fence, and counts the event as applied', async () => {
    const s = await syncedNoteAndPrompt();
    s.notes.deleteNote(N1, { syncUserId: USER });
    const fence = s.notes.getPendingDeletedNoteFence(N1, USER);
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleDeleteSync(N1, T2, watermarks, USER, 'scratchpad-note');
    expect(s.notes.getPendingDeletedNoteFence(N1, USER)).toBe(fence);
    expect(watermarks.canApply(N1, rev(T1))).toBe(false);
    expect(s.lines).toContain(`debug [SYNC] Preserving fenced local delete after uncorrelated Realtime event: ${N1}`);
  });

  it('clears a pending prompt deletion the remote deletion made true', async () => {
    const s = await syncedNoteAndPrompt();
    s.prompts.deletePrompt(P1, { syncUserId: USER });
    await s.incoming.handleDeleteSync(P1, T2, new RealtimeEventWatermarks(), USER, 'ai-prompt');
    expect(s.prompts.getPendingDeletedPromptIds(USER)).toEqual([]);
  });

  it('skips an event older than a row applied since', async () => {
    const s = await syncedNoteAndPrompt();
    const watermarks = new RealtimeEventWatermarks();
    await s.incoming.handleIncomingSync(noteRow(N1, { content: 'recreated' }, T2), T2, watermarks, USER);
    await s.incoming.handleDeleteSync(N1, T1, watermarks, USER, 'scratchpad-note');
    expect(s.notes.getNoteById(N1)!.content).toBe('recreated');
    expect(s.lines).toContain(`debug [SYNC] Skipping stale delete: ${N1}`);
  });

  it("leaves a note of another account", async () => {
    const s = await syncStores();
    s.incoming.processSyncedItem(noteRow(N1, { content: 'theirs' }), OTHER_USER, { forceNoteApply: true });
    await s.incoming.handleDeleteSync(N1, T2, new RealtimeEventWatermarks(), USER, null);
    expect(s.notes.getNoteById(N1)!.content).toBe('theirs');
  });
});
