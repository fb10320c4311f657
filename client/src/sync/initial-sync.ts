// The snapshot step of every realtime establishment: every row of the account
// is read, each local item and each row is decided (cloud applied, local
// pushed, local deleted, nothing), the cloud side is applied oldest first,
// what the cloud no longer has is deleted here, and the local winners go out
// in one upsert. The run is one job of the mutation queue; user edits can
// only slip in at its waits, so whatever was decided before a wait is checked
// again after it.
import { SYNCED_ITEM_TYPES, parseSyncedItemType, type SyncedItem, type SyncedItemType } from '@snipdock/supabase';
import { toErrorMessage } from '../lib/error-utils';
import { nextTurn } from '../lib/next-turn';
import { millisecondsToServerRevision, parseServerRevision, type ServerRevision } from '../lib/server-revision';
import type { SnipDockSupabaseClient } from '../lib/supabase';
import { serializePromptSyncContent, serializeScratchpadNoteSyncContent } from '../lib/sync-payload';
import type { Logger } from '../logger';
import type { PromptEntry } from '../prompts/types';
import { accountReadAuthorization } from './account-read';
import { InvalidSyncedRowError, cloudTimestampOf, isAcknowledgedPrompt, unsupportedTypeLine, type IncomingSync } from './incoming-sync';
import type { SyncNotesStore, SyncPromptsStore } from './sync-stores';
import { SyncBackendError, type SyncIdentity } from './sync-support';

export const CLOUD_PAGE_SIZE = 1000;

/** Cloud rows (or snapshot deletions) applied as one store update, at most. */
export const APPLY_SLICE_SIZE = 250;
/**
 * How long a slice may spend on its rows before it ends early, in ms. Rows
 * cost what their validation, merge and log lines cost on the machine, so a
 * count alone let a slice hold the page for far longer than a frame on a busy
 * one; the store update that follows the slice still has to fit beside it.
 */
export const APPLY_SLICE_BUDGET_MS = 24;

/**
 * Runs `each` over `items` in slices, each slice one update of the notes
 * store (its subscribers, change detection and the views, run once for the
 * slice, not once per item) with a turn of the page's event loop before the
 * next, so a frame is drawn and a key handled while a large account is
 * merged. A slice ends at its cap or once its items have used their time,
 * whichever comes first; a throw ends the run with what ran before it
 * published.
 */
async function inSlices<T>(items: readonly T[], notes: Pick<SyncNotesStore, 'batch'>, clock: () => number, each: (item: T) => void): Promise<void> {
  let next = 0;
  while (next < items.length) {
    if (next > 0) await nextTurn();
    const started = clock();
    const end = Math.min(items.length, next + APPLY_SLICE_SIZE);
    notes.batch(() => {
      while (next < end) {
        each(items[next]!);
        next += 1;
        if (clock() - started >= APPLY_SLICE_BUDGET_MS) return;
      }
    });
  }
}

const NOTE = SYNCED_ITEM_TYPES.SCRATCHPAD_NOTE;
const PROMPT = SYNCED_ITEM_TYPES.AI_PROMPT;

export interface LocalScratchpadNoteSyncableItem {
  readonly id: string;
  readonly type: typeof NOTE;
  readonly localTimestamp: number;
  readonly serializedContent: string;
  readonly cloudUpdatedAt?: string;
}

export interface LocalPromptSyncableItem {
  readonly id: string;
  readonly type: typeof PROMPT;
  readonly description: string;
  readonly content: string;
  readonly sortOrder?: number;
  readonly templateId?: string;
  readonly createdAt?: string;
  readonly updatedAt?: string;
  readonly cloudUpdatedAt?: string;
  /** The prompt's own sync mark: false after a local edit, true once a row of the backend was applied to it. */
  readonly isSynced?: boolean;
}

export type LocalSyncableItem = LocalScratchpadNoteSyncableItem | LocalPromptSyncableItem;
export type MergeDecision = 'apply-cloud' | 'push-local' | 'delete-local' | 'skip';

export interface PendingScratchpadNotePush {
  readonly localItem: LocalScratchpadNoteSyncableItem;
  readonly syncId: string;
}

export interface PendingPromptPush {
  readonly localItem: LocalPromptSyncableItem;
  readonly syncId: string;
}

type PendingPush = PendingScratchpadNotePush | PendingPromptPush;

export interface BidirectionalSyncDeps {
  notes(): SyncNotesStore;
  prompts(): SyncPromptsStore;
  canSyncPromptForUser(prompt: PromptEntry, userId: string): boolean;
  incoming: Pick<IncomingSync, 'acknowledgeMatchingNoteUpsert' | 'acknowledgeNoteUpsert' | 'acknowledgePromptUpsert'>;
  flushNotes(): Promise<void>;
  flushPrompts(): Promise<void>;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
  /** The clock that ends a slice of rows early; the page's own monotonic one unless given. */
  sliceClock?: () => number;
}

export type InitialSyncClient = Pick<SnipDockSupabaseClient, 'from' | 'auth'>;

const revisionOf = (text: string | null | undefined): ServerRevision => parseServerRevision(text) ?? 0n;
const hasText = (value: string | undefined): value is string => typeof value === 'string' && value !== '';
const typeText = (value: unknown) => String(value);

/** Reads pages until one comes back empty; the cursor is the last id of the page before. */
export async function collectKeysetPages<T extends { id: string }>(loadPage: (afterId: string | null) => Promise<readonly T[]>): Promise<T[]> {
  const rows: T[] = [];
  let cursor: string | null = null;
  for (;;) {
    const page = await loadPage(cursor);
    if (page.length === 0) return rows;
    const last = page[page.length - 1]!.id;
    if (typeof last !== 'string' || last === '' || last === cursor) throw new Error('Synced item pagination did not advance');
    rows.push(...page);
    cursor = last;
  }
}

export function buildPromptPushContent(item: LocalPromptSyncableItem, syncId: string): string {
  return serializePromptSyncContent(item, syncId);
}

/** Which side wins for one local item and the row of its id (or template), either of which may be missing. */
export function decideMerge(local: LocalSyncableItem | null, row: SyncedItem | null, pendingUpsertNoteIds: ReadonlySet<string>): MergeDecision {
  if (local?.type === NOTE && pendingUpsertNoteIds.has(local.id)) {
    return row !== null && row.content === local.serializedContent ? 'apply-cloud' : 'push-local';
  }
  // An edit the cloud has not acknowledged wins like a pending note upsert:
  // comparing the device's clock with the server's would lose it whenever
  // the device runs behind.
  if (local?.type === PROMPT && local.isSynced === false) {
    return row !== null && row.content === buildPromptPushContent(local, row.id) ? 'apply-cloud' : 'push-local';
  }
  if (local === null) return row === null ? 'skip' : 'apply-cloud';
  // A prompt that holds a row the cloud gave it has no edit of its own, so
  // the cloud decides: its `updatedAt` is the writer's clock, which runs
  // ahead of the server's often enough to bring back a deleted prompt or to
  // write an older text over a newer edit.
  if (local.type === PROMPT && isAcknowledgedPrompt(local)) return row === null ? 'delete-local' : 'apply-cloud';
  if (row === null) {
    if (local.type === PROMPT) {
      if (!hasText(local.cloudUpdatedAt)) return 'push-local';
      return revisionOf(local.updatedAt) > revisionOf(local.cloudUpdatedAt) ? 'push-local' : 'delete-local';
    }
    return hasText(local.cloudUpdatedAt) ? 'delete-local' : 'push-local';
  }
  const rowRevision = revisionOf(cloudTimestampOf(row));
  if (local.type === PROMPT) return revisionOf(local.updatedAt) > rowRevision ? 'push-local' : 'apply-cloud';
  if (hasText(local.cloudUpdatedAt)) {
    if (row.content !== local.serializedContent) return 'apply-cloud';
    return rowRevision > revisionOf(local.cloudUpdatedAt) ? 'apply-cloud' : 'skip';
  }
  return (millisecondsToServerRevision(local.localTimestamp) ?? 0n) > rowRevision ? 'push-local' : 'apply-cloud';
}

export function findMatchingCloudItem(
  local: LocalSyncableItem,
  cloudItemsById: ReadonlyMap<string, SyncedItem>,
  cloudPromptItemsByTemplateId: ReadonlyMap<string, SyncedItem>,
): SyncedItem | null {
  const byId = cloudItemsById.get(local.id);
  if (byId !== undefined) {
    if (byId.type !== local.type) throw new Error(`Cloud item ${local.id} changed type from ${local.type} to ${typeText(byId.type)}`);
    return byId;
  }
  if (local.type === PROMPT && hasText(local.templateId)) return cloudPromptItemsByTemplateId.get(local.templateId) ?? null;
  return null;
}

export function filterPendingDeletedNoteCloudItems(
  rows: readonly SyncedItem[],
  pendingDeletedNoteIds: ReadonlySet<string>,
  pendingDeletedPromptIds: ReadonlySet<string>,
): SyncedItem[] {
  return rows.filter((row) => !(row.type === NOTE ? pendingDeletedNoteIds : row.type === PROMPT ? pendingDeletedPromptIds : new Set()).has(row.id));
}

export function shouldApplySnapshotNoteDeletion(noteId: string, pendingUpsertNoteIds: ReadonlySet<string>): boolean {
  return !pendingUpsertNoteIds.has(noteId);
}

/** Template id of a prompt row whose content reads as a prompt; others are never matched by template. */
function promptRowTemplateId(row: SyncedItem): string | undefined {
  let value: unknown;
  try {
    value = JSON.parse(row.content);
  } catch {
    return undefined;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const record = value as Record<string, unknown>;
  if (typeof record.id !== 'string' || typeof record.description !== 'string' || typeof record.content !== 'string') return undefined;
  return typeof record.templateId === 'string' && record.templateId !== '' ? record.templateId : undefined;
}

function noteCandidate(note: ReturnType<SyncNotesStore['getNotesForSync']>[number]): LocalScratchpadNoteSyncableItem {
  const cloudUpdatedAt = note.metadata?.cloudUpdatedAt;
  return {
    id: note.id,
    type: NOTE,
    localTimestamp: note.timestamp,
    serializedContent: serializeScratchpadNoteSyncContent(note),
    ...(cloudUpdatedAt === undefined ? {} : { cloudUpdatedAt }),
  };
}

function promptCandidate(prompt: PromptEntry): LocalPromptSyncableItem {
  const metadata = prompt.metadata ?? {};
  const optional: Record<string, unknown> = {};
  if (prompt.sortOrder !== undefined) optional.sortOrder = prompt.sortOrder;
  for (const key of ['templateId', 'createdAt', 'updatedAt', 'cloudUpdatedAt', 'isSynced'] as const) if (metadata[key] !== undefined) optional[key] = metadata[key];
  return { id: prompt.id, type: PROMPT, description: prompt.description, content: prompt.content, ...optional };
}

/** Note pushes that still hold once the notes store is durable, each with the note's newest text. */
export async function prepareDurableScratchpadNotePushes(
  candidates: readonly PendingScratchpadNotePush[],
  userId: string,
  flush: () => Promise<void>,
  getState: () => SyncNotesStore,
  assertCurrent: () => void,
): Promise<PendingScratchpadNotePush[]> {
  await flush();
  assertCurrent();
  const notes = getState();
  const kept: PendingScratchpadNotePush[] = [];
  for (const push of candidates) {
    const note = notes.getNoteById(push.localItem.id, userId);
    if (note === undefined || note.metadata?.syncOwnerUserId !== userId) continue;
    const current = serializeScratchpadNoteSyncContent(note);
    const pendingAndCurrent = notes.isPendingUpsertCurrent(note.id, current, userId);
    const untouched =
      !notes.hasPendingDeletedNote(note.id, userId) && !notes.hasPendingUpsertNote(note.id, userId) && current === push.localItem.serializedContent;
    if (pendingAndCurrent || untouched) kept.push({ localItem: noteCandidate(note), syncId: push.syncId });
  }
  return kept;
}

function isCurrentPromptPush(push: PendingPromptPush, syncId: string, userId: string, deps: BidirectionalSyncDeps): boolean {
  const prompt = deps.prompts().getPromptById(push.localItem.id, userId);
  return (
    prompt !== undefined &&
    deps.canSyncPromptForUser(prompt, userId) &&
    serializePromptSyncContent(prompt, syncId) === buildPromptPushContent(push.localItem, syncId)
  );
}

const describeError = (error: unknown) => (error instanceof SyncBackendError ? error.toString() : toErrorMessage(error));

export async function performBidirectionalSync(
  client: InitialSyncClient,
  userId: string,
  deviceId: string,
  applyCloudItem: (row: SyncedItem) => void,
  assertCurrent: () => void = () => undefined,
  deps: BidirectionalSyncDeps,
): Promise<void> {
  const log = deps.logger;
  log.info('[SYNC] Starting bidirectional initial sync');
  assertCurrent();

  const rows = await collectKeysetPages<SyncedItem>(async (afterId) => {
    assertCurrent();
    // A missing row below counts as a deletion, so the page must never be
    // read anonymously: the row policies answer an anonymous read with no rows.
    const authorization = await accountReadAuthorization(client, userId);
    assertCurrent();
    let query = client.from('synced_items').select('*').eq('user_id', userId);
    if (afterId !== null) query = query.gt('id', afterId);
    const answer = await query.order('id', { ascending: true }).limit(CLOUD_PAGE_SIZE).setHeader('Authorization', authorization);
    if (answer.error) {
      const error = new SyncBackendError(answer.error, answer.status);
      log.error('[SYNC] Failed to fetch cloud items:', error.toString());
      throw error;
    }
    assertCurrent();
    return (answer.data ?? []) as SyncedItem[];
  });

  assertCurrent();
  // A row of a type this version does not know (a newer version wrote it)
  // must not stop every run; nor may a local item of its id be pushed over
  // it or deleted for its absence.
  const readable: SyncedItem[] = [];
  const foreignTypeIds = new Set<string>();
  for (const row of rows) {
    if (parseSyncedItemType(row.type) !== undefined) {
      readable.push(row);
      continue;
    }
    log.warn(unsupportedTypeLine(row));
    foreignTypeIds.add(row.id);
  }

  const notes = deps.notes();
  const prompts = deps.prompts();
  const candidates: LocalSyncableItem[] = [
    ...notes.getNotesForSync(userId).map(noteCandidate),
    ...prompts
      .getPrompts(userId)
      .filter((prompt) => prompt.metadata?.syncOwnerUserId === userId && deps.canSyncPromptForUser(prompt, userId))
      .map(promptCandidate),
  ];
  const pendingDeletedNoteIds = new Set(notes.getPendingDeletedNoteIds(userId));
  const pendingDeletedPromptIds = new Set(prompts.getPendingDeletedPromptIds(userId));
  const pendingUpsertNoteIds = new Set(notes.getPendingUpsertNoteIds(userId));

  const remaining = filterPendingDeletedNoteCloudItems(readable, pendingDeletedNoteIds, pendingDeletedPromptIds);
  if (remaining.length < readable.length) log.info(`[SYNC] Skipped ${readable.length - remaining.length} cloud item(s) with pending local deletion`);

  const byId = new Map(remaining.map((row) => [row.id, row]));
  // A row that has a local item of its own id is that item's; matching it to
  // another prompt by template too would push two rows of one id at once.
  const candidateIds = new Set(candidates.map((candidate) => candidate.id));
  const byTemplateId = new Map<string, SyncedItem>();
  for (const row of remaining) {
    if (row.type !== PROMPT || candidateIds.has(row.id)) continue;
    const templateId = promptRowTemplateId(row);
    if (templateId !== undefined) byTemplateId.set(templateId, row);
  }

  const matched = new Set<string>();
  const toApply: SyncedItem[] = [];
  const noteDeletions: string[] = [];
  const promptDeletions: string[] = [];
  const pushes: PendingPush[] = [];
  for (const candidate of candidates) {
    if (foreignTypeIds.has(candidate.id)) continue;
    let row = findMatchingCloudItem(candidate, byId, byTemplateId);
    if (row !== null && row.id !== candidate.id && matched.has(row.id)) row = null;
    const decision = decideMerge(candidate, row, pendingUpsertNoteIds);
    if (row !== null) matched.add(row.id);
    if (decision === 'apply-cloud') toApply.push(row!);
    else if (decision === 'delete-local') (candidate.type === NOTE ? noteDeletions : promptDeletions).push(candidate.id);
    else if (decision === 'push-local') pushes.push({ localItem: candidate, syncId: row?.id ?? candidate.id } as PendingPush);
  }
  for (const row of remaining) if (!matched.has(row.id)) toApply.push(row);
  const order = (row: SyncedItem) => row.updated_at ?? row.created_at ?? '';
  toApply.sort((a, b) => (order(a) < order(b) ? -1 : order(a) > order(b) ? 1 : 0));

  let applied = 0;
  const clock = deps.sliceClock ?? (() => performance.now());
  await inSlices(toApply, notes, clock, (row) => {
    assertCurrent();
    try {
      if (row.type === NOTE) deps.incoming.acknowledgeMatchingNoteUpsert(row, userId);
      applyCloudItem(row);
      applied += 1;
    } catch (error) {
      if (!(error instanceof InvalidSyncedRowError)) {
        log.error(`[SYNC] Error applying cloud item ${row.id}:`, describeError(error));
        throw error;
      }
      // One unreadable row must not stop every run for as long as it stays in the backend.
      log.warn(`[SYNC] Skipping unreadable cloud item ${row.id}:`, error.message);
    }
  });
  log.info(`[SYNC] Applied ${applied} cloud items locally`);

  let deletedNotes = 0;
  await inSlices(noteDeletions, notes, clock, (id) => {
    assertCurrent();
    if (!shouldApplySnapshotNoteDeletion(id, new Set(notes.getPendingUpsertNoteIds(userId)))) {
      log.info(`[SYNC] Preserved locally edited Note during snapshot deletion: ${id}`);
      return;
    }
    const present = notes.getNoteById(id, userId) !== undefined;
    notes.deleteNote(id, { suppressSyncDeletion: true, syncUserId: userId });
    notes.clearPendingDeletedNote(id, userId);
    if (present && notes.getNoteById(id, userId) === undefined) deletedNotes += 1;
  });
  if (deletedNotes > 0) log.info(`[SYNC] Applied ${deletedNotes} cloud Note deletion(s) locally`);

  for (const id of promptDeletions) {
    assertCurrent();
    // The slices above handed the event loop back: an edit made meanwhile
    // is unsent and outlives the deletion, as a note's does.
    if (deps.prompts().getPromptById(id, userId)?.metadata?.isSynced === false) {
      log.info(`[SYNC] Preserved locally edited prompt during snapshot deletion: ${id}`);
      continue;
    }
    if (prompts.deletePrompt(id, { suppressSyncDeletion: true, syncUserId: userId })) log.info(`[SYNC] Applied cloud prompt deletion locally: ${id}`);
  }

  if (pushes.length === 0) {
    log.info('[SYNC] Bidirectional initial sync complete');
    return;
  }

  const promptPushes = pushes.filter((push): push is PendingPromptPush => push.localItem.type === PROMPT);
  const notePushes = pushes.filter((push): push is PendingScratchpadNotePush => push.localItem.type === NOTE);
  if (promptPushes.length > 0) {
    await deps.flushPrompts();
    assertCurrent();
  }
  const durableNotePushes = await prepareDurableScratchpadNotePushes(notePushes, userId, deps.flushNotes, deps.notes, assertCurrent);
  const currentPromptPushes = promptPushes.filter((push) => isCurrentPromptPush(push, push.syncId, userId, deps));
  if (currentPromptPushes.length < promptPushes.length) {
    log.info(`[SYNC] Skipped ${promptPushes.length - currentPromptPushes.length} stale local prompt push(es) after revalidation`);
  }
  const finalPushes: PendingPush[] = [...currentPromptPushes, ...durableNotePushes];
  if (finalPushes.length === 0) {
    log.info('[SYNC] Skipped stale local Note push(es) after persistence revalidation');
    log.info('[SYNC] Bidirectional initial sync complete');
    return;
  }

  const contentOf = (push: PendingPush) =>
    push.localItem.type === PROMPT ? buildPromptPushContent(push.localItem, push.syncId) : push.localItem.serializedContent;
  const sent = finalPushes.map((push) => ({ id: push.syncId, user_id: userId, device_id: deviceId, type: push.localItem.type, content: contentOf(push) }));
  const answer = await client.from('synced_items').upsert(sent, { onConflict: 'id' }).select('*');
  if (answer.error) {
    const error = new SyncBackendError(answer.error, answer.status);
    log.error('[SYNC] Failed to push local items:', error.toString());
    throw error;
  }
  const returned = (answer.data ?? []) as SyncedItem[];
  const pushBySyncId = new Map(finalPushes.map((push) => [push.syncId, push]));
  for (const row of returned) {
    const push = pushBySyncId.get(row.id);
    if (push === undefined) continue;
    const type: SyncedItemType | undefined = parseSyncedItemType(row.type);
    if (type === undefined) throw new Error(`Cloud item ${row.id} has unsupported type ${typeText(row.type)}`);
    if (type !== push.localItem.type) throw new Error(`Cloud item ${row.id} changed type from ${push.localItem.type} to ${type}`);
  }
  for (const row of returned) {
    const push = pushBySyncId.get(row.id);
    if (push === undefined) continue;
    const timestamp = cloudTimestampOf(row);
    if (push.localItem.type === NOTE) deps.incoming.acknowledgeNoteUpsert(timestamp, row.id, contentOf(push), userId);
    else deps.incoming.acknowledgePromptUpsert(timestamp, row.id, userId);
  }

  assertCurrent();
  for (const row of returned) {
    assertCurrent();
    const push = pushBySyncId.get(row.id);
    if (push === undefined) continue;
    if (push.localItem.type === PROMPT && !isCurrentPromptPush(push as PendingPromptPush, row.id, userId, deps)) {
      log.info(`[SYNC] Skipped stale prompt acknowledgement after local revalidation: ${row.id}`);
      continue;
    }
    try {
      applyCloudItem(row);
    } catch (error) {
      log.error(`[SYNC] Error applying pushed item ${row.id}:`, describeError(error));
      throw error;
    }
  }
  log.info(`[SYNC] Pushed ${sent.length} local items to cloud`);
  log.info('[SYNC] Bidirectional initial sync complete');
}

export interface InitialSyncDeps {
  getClient(): InitialSyncClient | null;
  assertCurrentSyncLease(identity: SyncIdentity, generation: number): void;
  identityIsCurrent(identity: SyncIdentity): boolean;
  incoming: Pick<IncomingSync, 'processSyncedItem' | 'acknowledgeMatchingNoteUpsert' | 'acknowledgeNoteUpsert' | 'acknowledgePromptUpsert'>;
  notes(): SyncNotesStore;
  prompts(): SyncPromptsStore;
  canSyncPromptForUser(prompt: PromptEntry, userId: string): boolean;
  flushNotes(): Promise<void>;
  flushPrompts(): Promise<void>;
  setSyncError(error: unknown): void;
  saveSyncStatus(): Promise<void>;
  logger: Pick<Logger, 'debug' | 'info' | 'warn' | 'error'>;
}

export function createInitialSync(deps: InitialSyncDeps) {
  const log = deps.logger;

  async function performInitialSync(identity: SyncIdentity, expectedSubscriptionGeneration: number): Promise<void> {
    const assertCurrent = () => deps.assertCurrentSyncLease(identity, expectedSubscriptionGeneration);
    assertCurrent();
    const client = deps.getClient();
    if (client === null) return;
    const applyCloudItem = (row: SyncedItem) => {
      assertCurrent();
      if (deps.incoming.processSyncedItem(row, identity.userId, { forceNoteApply: true }) === 'rejected') {
        throw new InvalidSyncedRowError(`Supabase returned an invalid ${row.type} row during initial sync: ${row.id}`);
      }
    };
    try {
      await performBidirectionalSync(client, identity.userId, identity.deviceId, applyCloudItem, assertCurrent, deps);
    } catch (error) {
      log.error('[SYNC] Initial sync error:', describeError(error));
      if (deps.identityIsCurrent(identity)) {
        deps.setSyncError(error);
        try {
          await deps.saveSyncStatus();
        } catch (saveFailure) {
          log.error('[SYNC] Failed to save status after initial sync failure:', toErrorMessage(saveFailure));
        }
      }
      throw error;
    }
  }

  return { performInitialSync };
}
