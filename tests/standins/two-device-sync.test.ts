// Two devices of one account against one backend stand-in (real PostgreSQL,
// REST and the realtime socket), each with its own storage, stores, backend
// client and sync manager: what one device changes reaches the other through
// realtime, a deletion stays a deletion through later merges, a dropped socket
// catches up on what it missed, a restart catches up through the initial
// sync, a device clock running ahead or behind the server's changes none of
// that, and a seeded random interleaving of all of it, on devices whose
// clocks run apart, ends with both devices equal to the backend.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { waitFor } from '../e2e/harness/wait';
import { createTestCa, type TestCa } from './tls';
import { startBackend, type Backend } from './backend/index';
import {
  backendSyncedTexts,
  isDeviceSettled,
  localSyncedTexts,
  newDisk,
  openDevice,
  type DeviceDisk,
  type SyncDevice,
} from './sync-devices';

let ca: TestCa;
let backend: Backend;
const opened: SyncDevice[] = [];

beforeAll(async () => {
  ca = await createTestCa();
  backend = await startBackend({ ca });
});

afterAll(async () => {
  await backend?.stop();
  await ca?.dispose();
});

afterEach(async () => {
  backend.control.clearFaults();
  await Promise.allSettled(opened.splice(0).map((device) => device.close()));
});

async function open(disk: DeviceDisk, userId: string): Promise<SyncDevice> {
  const device = await openDevice(backend, ca, disk, userId);
  opened.push(device);
  return device;
}

async function restart(device: SyncDevice): Promise<SyncDevice> {
  await device.close();
  opened.splice(opened.indexOf(device), 1);
  const again = await open(device.disk, device.userId);
  await again.manager.enableSync(again.userId);
  return again;
}

/** Two signed-in devices of a fresh account, both with sync on. */
async function pair(): Promise<{ a: SyncDevice; b: SyncDevice; userId: string }> {
  const userId = backend.control.seedAccount().id;
  const a = await open(newDisk('device-a', backend, userId), userId);
  const b = await open(newDisk('device-b', backend, userId), userId);
  await Promise.all([a.manager.enableSync(userId), b.manager.enableSync(userId)]);
  return { a, b, userId };
}

const noteText = (device: SyncDevice, id: string) => device.notes.getNoteById(id, device.userId)?.content;
const promptText = (device: SyncDevice, id: string) => {
  const prompt = device.prompts.getPromptById(id, device.userId);
  return prompt === undefined ? undefined : `${prompt.description}|${prompt.content}`;
};
const rowIds = async (userId: string) => {
  const texts = await backendSyncedTexts(backend, userId);
  return [...texts.notes, ...texts.prompts].map((row) => row.id);
};

function ownedPrompt(device: SyncDevice, description: string, content: string) {
  return device.prompts.addPrompt(description, content, undefined, { syncOwnerUserId: device.userId });
}

async function arrives(device: SyncDevice, what: string, probe: () => boolean): Promise<void> {
  await waitFor(probe, { description: `${what} on ${device.name}`, timeoutMs: 15_000 });
}

/** What keeps a device from being settled and equal to the backend, or null. */
function differenceFromBackend(device: SyncDevice, rows: Awaited<ReturnType<typeof backendSyncedTexts>>): string | null {
  const status = device.manager.getStatus();
  if (!isDeviceSettled(device)) {
    const pending = {
      enabled: status.enabled,
      error: status.error,
      noteUpserts: device.notes.getPendingUpsertNoteIds(device.userId),
      noteDeletions: device.notes.getPendingDeletedNoteIds(device.userId),
      promptDeletions: device.prompts.getPendingDeletedPromptIds(device.userId),
      unsyncedPrompts: device.prompts
        .getPrompts(device.userId)
        .filter((prompt) => prompt.metadata?.syncOwnerUserId === device.userId && (prompt.metadata?.isSynced !== true || prompt.metadata?.cloudUpdatedAt === undefined))
        .map((prompt) => prompt.id),
    };
    return `${device.name} has work left: ${JSON.stringify(pending)}`;
  }
  const local = localSyncedTexts(device);
  const differing = (kind: 'notes' | 'prompts') => {
    const mine = new Map(local[kind].map((entry) => [entry.id, entry.content]));
    const theirs = new Map(rows[kind].map((entry) => [entry.id, entry.content]));
    return [...new Set([...mine.keys(), ...theirs.keys()])]
      .filter((id) => mine.get(id) !== theirs.get(id))
      .map((id) => ({ id, local: mine.get(id) ?? null, backend: theirs.get(id) ?? null }));
  };
  const difference = [...differing('notes'), ...differing('prompts')];
  return difference.length === 0 ? null : `${device.name} differs from the backend: ${JSON.stringify(difference)}`;
}

/** Both devices hold exactly the backend's rows and have nothing left to send. */
async function bothEqualBackend(a: SyncDevice, b: SyncDevice, timeoutMs = 20_000): Promise<void> {
  let last: string | null = null;
  try {
    await waitFor(
      async () => {
        const rows = await backendSyncedTexts(backend, a.userId);
        last = differenceFromBackend(a, rows) ?? differenceFromBackend(b, rows);
        return last === null;
      },
      { description: 'both devices settled and equal to the backend', timeoutMs },
    );
  } catch (error) {
    throw new Error(`${error instanceof Error ? error.message : String(error)}: ${last}`, { cause: error });
  }
}

describe('two devices of one account', () => {
  it('a note and a prompt added, then edited, on one device appear on the other through realtime', async () => {
    const { a, b } = await pair();
    const note = a.notes.addNote('written on a', 'text', { syncOwnerUserId: a.userId })!;
    const prompt = ownedPrompt(a, 'Summary', 'Summarise the text');
    await arrives(b, 'the added note', () => noteText(b, note.id) === 'written on a');
    await arrives(b, 'the added prompt', () => promptText(b, prompt.id) === 'Summary|Summarise the text');

    a.notes.updateNote(note.id, 'edited on a', a.userId);
    a.prompts.updatePrompt(prompt.id, 'Summary', 'Summarise it in one line', { syncOwnerUserId: a.userId });
    await arrives(b, 'the edited note', () => noteText(b, note.id) === 'edited on a');
    await arrives(b, 'the edited prompt', () => promptText(b, prompt.id) === 'Summary|Summarise it in one line');

    // And back the other way: the receiving device's own edit reaches the first.
    b.notes.updateNote(note.id, 'edited on b', b.userId);
    await arrives(a, 'the note edited back', () => noteText(a, note.id) === 'edited on b');
    await bothEqualBackend(a, b);
    // Arriving through the channel is not a local change: neither device sent the other's rows back as its own.
    expect(b.lines.filter((line) => line.includes(`[APP_SUBSCRIPTIONS] Note create (${note.id})`))).toEqual([]);
    expect(a.lines.filter((line) => line.startsWith('error'))).toEqual([]);
    expect(b.lines.filter((line) => line.startsWith('error'))).toEqual([]);
  });

  it('a deletion on one device removes the note and prompt on the other, and no later catch-up, merge or restart brings them back', async () => {
    const { a, b, userId } = await pair();
    const note = a.notes.addNote('to be deleted', 'text', { syncOwnerUserId: userId })!;
    const kept = a.notes.addNote('to be kept', 'text', { syncOwnerUserId: userId })!;
    const prompt = ownedPrompt(a, 'Doomed', 'A prompt to delete');
    await arrives(b, 'the notes and prompt', () => noteText(b, note.id) !== undefined && noteText(b, kept.id) !== undefined && promptText(b, prompt.id) !== undefined);
    await bothEqualBackend(a, b);

    b.notes.deleteNote(note.id, { syncUserId: userId });
    expect(b.prompts.deletePrompt(prompt.id, { syncUserId: userId })).toBe(true);
    await arrives(a, 'the deletions', () => noteText(a, note.id) === undefined && promptText(a, prompt.id) === undefined);
    await bothEqualBackend(a, b);

    let [first, second] = [a, b];
    for (const step of ['a dropped socket on the first', 'a restart of the first', 'a restart of the second'] as const) {
      if (step === 'a dropped socket on the first') {
        expect(first.dropSocket()).toBe(1);
        await waitFor(() => first.lines.some((line) => line.includes('[SYNC] Realtime subscription reconnected')), {
          description: `${first.name} to reconnect`,
          timeoutMs: 20_000,
        });
      } else if (step === 'a restart of the first') first = await restart(first);
      else second = await restart(second);
      await bothEqualBackend(first, second);
      const ids = await rowIds(userId);
      expect({ step, ids }).toEqual({ step, ids: [kept.id] });
      expect({ step, a: noteText(first, note.id), b: noteText(second, note.id) }).toEqual({ step, a: undefined, b: undefined });
      expect({ step, a: promptText(first, prompt.id), b: promptText(second, prompt.id) }).toEqual({ step, a: undefined, b: undefined });
    }
  });

  it('a dropped socket reconnects and catches up on what the other device changed while it was away', async () => {
    const { a, b, userId } = await pair();
    const edited = b.notes.addNote('before the drop', 'text', { syncOwnerUserId: userId })!;
    const deleted = b.notes.addNote('deleted while away', 'text', { syncOwnerUserId: userId })!;
    const prompt = ownedPrompt(b, 'Tone', 'Make it friendlier');
    await arrives(a, 'the first rows', () => noteText(a, edited.id) !== undefined && noteText(a, deleted.id) !== undefined && promptText(a, prompt.id) !== undefined);

    // Joins are refused until the other device's changes are in, so only the catch-up can bring them.
    backend.control.refuseNextJoins(1_000, 'held for the test');
    expect(a.dropSocket()).toBe(1);
    await waitFor(() => !a.manager.getStatus().enabled && a.lines.some((line) => line.includes('[SYNC] Realtime reconnect attempt 1 failed')), {
      description: 'device-a disconnected and failing to rejoin',
      timeoutMs: 20_000,
    });
    b.notes.updateNote(edited.id, 'edited while away', userId);
    b.notes.deleteNote(deleted.id, { syncUserId: userId });
    const added = b.notes.addNote('added while away', 'text', { syncOwnerUserId: userId })!;
    b.prompts.updatePrompt(prompt.id, 'Tone', 'Make it warmer', { syncOwnerUserId: userId });
    await waitFor(() => isDeviceSettled(b), { description: 'device-b to send its changes', timeoutMs: 15_000 });
    expect(noteText(a, edited.id)).toBe('before the drop');

    backend.control.clearFaults();
    await waitFor(() => a.manager.getStatus().enabled && a.lines.some((line) => line.includes('[SYNC] Realtime subscription reconnected')), {
      description: 'device-a reconnected',
      timeoutMs: 30_000,
    });
    expect([noteText(a, edited.id), noteText(a, deleted.id), noteText(a, added.id), promptText(a, prompt.id)]).toEqual([
      'edited while away',
      undefined,
      'added while away',
      'Tone|Make it warmer',
    ]);
    expect(a.manager.getStatus().error).toBeNull();
    await bothEqualBackend(a, b);

    // The new channel is live, not just the catch-up: a later edit arrives by itself.
    b.notes.updateNote(edited.id, 'edited after the reconnect', userId);
    await arrives(a, 'the edit after the reconnect', () => noteText(a, edited.id) === 'edited after the reconnect');
  });

  it('a restart catches up through the initial sync, and sends what was edited before sync came back', async () => {
    const { a, b, userId } = await pair();
    const edited = a.notes.addNote('from before the restart', 'text', { syncOwnerUserId: userId })!;
    const deleted = a.notes.addNote('deleted while closed', 'text', { syncOwnerUserId: userId })!;
    const mine = a.notes.addNote('edited on a while closed', 'text', { syncOwnerUserId: userId })!;
    const prompt = ownedPrompt(a, 'Fix', 'Fix the grammar');
    await arrives(b, 'the first rows', () => [edited, deleted, mine].every((note) => noteText(b, note.id) !== undefined) && promptText(b, prompt.id) !== undefined);
    await bothEqualBackend(a, b);

    await a.close();
    opened.splice(opened.indexOf(a), 1);
    b.notes.updateNote(edited.id, 'edited on b meanwhile', userId);
    b.notes.deleteNote(deleted.id, { syncUserId: userId });
    const added = b.notes.addNote('added on b meanwhile', 'text', { syncOwnerUserId: userId })!;
    b.prompts.updatePrompt(prompt.id, 'Fix', 'Fix grammar and spelling', { syncOwnerUserId: userId });
    await waitFor(() => isDeviceSettled(b), { description: 'device-b to send its changes', timeoutMs: 15_000 });

    // The app is up before sync is: an edit made then waits as a pending intent.
    const again = await open(a.disk, userId);
    again.notes.updateNote(mine.id, 'edited on a before sync', userId);
    await again.manager.enableSync(userId);
    // The enable is done only after the catch-up, so the device has everything now.
    expect([noteText(again, edited.id), noteText(again, deleted.id), noteText(again, added.id), promptText(again, prompt.id)]).toEqual([
      'edited on b meanwhile',
      undefined,
      'added on b meanwhile',
      'Fix|Fix grammar and spelling',
    ]);
    await arrives(b, 'the edit made before sync came back', () => noteText(b, mine.id) === 'edited on a before sync');
    await bothEqualBackend(again, b);
  });
});

describe('device clocks that run apart from the server', () => {
  // Five seconds is far longer than a write takes, so the other device acts well within the skew.
  const SKEWS = [
    ['ahead', 5_000],
    ['behind', -5_000],
  ] as const;

  async function writerAndOther(skewMs: number) {
    const userId = backend.control.seedAccount().id;
    const writer = await open(newDisk('writer', backend, userId, { clockOffsetMs: skewMs }), userId);
    const other = await open(newDisk('other', backend, userId), userId);
    await Promise.all([writer.manager.enableSync(userId), other.manager.enableSync(userId)]);
    const prompt = ownedPrompt(writer, 'Skewed', 'written by the skewed clock');
    await arrives(other, 'the prompt', () => promptText(other, prompt.id) === 'Skewed|written by the skewed clock');
    await bothEqualBackend(writer, other);
    return { userId, writer, other, prompt };
  }

  it.each(SKEWS)('a prompt written by a device whose clock runs %s, deleted while the other device is closed, stays deleted', async (_name, skewMs) => {
    const { userId, writer, other, prompt } = await writerAndOther(skewMs);
    await other.close();
    opened.splice(opened.indexOf(other), 1);
    expect(writer.prompts.deletePrompt(prompt.id, { syncUserId: userId })).toBe(true);
    await waitFor(() => isDeviceSettled(writer), { description: 'the writer to send its deletion', timeoutMs: 15_000 });

    const again = await open(other.disk, userId);
    await again.manager.enableSync(userId);
    await bothEqualBackend(writer, again);
    expect(await rowIds(userId)).toEqual([]);
    expect([promptText(writer, prompt.id), promptText(again, prompt.id)]).toEqual([undefined, undefined]);
  });

  it.each(SKEWS)('an edit made on the other device soon after a write by a device whose clock runs %s reaches the writer and survives its restart', async (_name, skewMs) => {
    const { userId, writer, other, prompt } = await writerAndOther(skewMs);
    other.prompts.updatePrompt(prompt.id, 'Skewed', 'edited on the other device', { syncOwnerUserId: userId });
    await arrives(writer, 'the edit', () => promptText(writer, prompt.id) === 'Skewed|edited on the other device');
    await bothEqualBackend(writer, other);

    const again = await restart(writer);
    await bothEqualBackend(again, other);
    const [row] = (await backendSyncedTexts(backend, userId)).prompts;
    expect(JSON.parse(row!.content)).toMatchObject({ id: prompt.id, content: 'edited on the other device' });
    expect(promptText(again, prompt.id)).toBe('Skewed|edited on the other device');
  });
});

// ---- the seeded interleaving ------------------------------------------------

/**
 * mulberry32: small, fast and the same on every machine, so a seed replays its
 * choice of operations; which items a device already holds when it picks one
 * still depends on the network's timing.
 */
function prng(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const OPS_PER_RUN = 40;
const fixedSeed = process.env.SYNC_SEED;
const SEEDS = fixedSeed !== undefined && fixedSeed !== '' ? [Number(fixedSeed)] : Array.from({ length: 5 }, () => Math.floor(Math.random() * 2 ** 31));

type Op = 'add-note' | 'edit-note' | 'delete-note' | 'add-prompt' | 'edit-prompt' | 'delete-prompt' | 'drop-socket' | 'restart' | 'settle';
const WEIGHTS: ReadonlyArray<readonly [Op, number]> = [
  ['add-note', 18],
  ['edit-note', 18],
  ['delete-note', 10],
  ['add-prompt', 8],
  ['edit-prompt', 8],
  ['delete-prompt', 6],
  ['drop-socket', 8],
  ['restart', 6],
  ['settle', 10],
];

interface Slot {
  device: SyncDevice;
  /** A restart in progress; the slot's next op waits for it, the other device's ops do not. */
  busy: Promise<void>;
  /** Log lines of every opening of this device. */
  readonly history: string[];
}

interface Model {
  /** Items added and never deleted, with every text ever written to each. */
  liveNotes: Map<string, Set<string>>;
  livePrompts: Map<string, Set<string>>;
  deletedNotes: Set<string>;
  deletedPrompts: Set<string>;
}

async function interleave(seed: number, log: string[], slots: Slot[], userId: string): Promise<Model> {
  const random = prng(seed);
  const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)]!;
  const model: Model = { liveNotes: new Map(), livePrompts: new Map(), deletedNotes: new Set(), deletedPrompts: new Set() };
  const total = WEIGHTS.reduce((sum, [, weight]) => sum + weight, 0);
  const chooseOp = (): Op => {
    let roll = random() * total;
    for (const [op, weight] of WEIGHTS) if ((roll -= weight) < 0) return op;
    return 'settle';
  };

  /**
   * A deletion is judged only once no device still sends an older edit of the
   * item and the deleting device holds the row's text: a delete that races an
   * edit of the other device loses to it by design, and is not what is checked.
   */
  async function settleItem(slot: Slot, id: string, kind: 'note' | 'prompt'): Promise<void> {
    const list = kind === 'note' ? 'notes' : 'prompts';
    let last: unknown;
    try {
      await waitFor(
        async () => {
          const row = (await backendSyncedTexts(backend, userId))[list].find((entry) => entry.id === id);
          const local = localSyncedTexts(slot.device)[list].find((entry) => entry.id === id);
          const pending = slots.map(({ device }) =>
            kind === 'note' ? device.notes.hasPendingUpsertNote(id, userId) : device.prompts.getPromptById(id, userId)?.metadata?.isSynced === false,
          );
          last = { row: row?.content ?? null, local: local?.content ?? null, pending };
          return !pending.includes(true) && row !== undefined && local?.content === row.content;
        },
        { description: `${kind} ${id} settled before its deletion on ${slot.device.name}`, timeoutMs: 20_000 },
      );
    } catch (error) {
      throw new Error(`${error instanceof Error ? error.message : String(error)}: ${JSON.stringify(last)}`, { cause: error });
    }
  }

  for (let index = 0; index < OPS_PER_RUN; index += 1) {
    const slot = pick(slots);
    let op = chooseOp();
    if (op !== 'drop-socket') await slot.busy;
    const { device } = slot;
    const heldNotes = [...model.liveNotes.keys()].filter((id) => device.notes.getNoteById(id, userId) !== undefined);
    const heldPrompts = [...model.livePrompts.keys()].filter((id) => device.prompts.getPromptById(id, userId) !== undefined);
    if ((op === 'edit-note' || op === 'delete-note') && heldNotes.length === 0) op = 'add-note';
    if ((op === 'edit-prompt' || op === 'delete-prompt') && heldPrompts.length === 0) op = 'add-prompt';
    const text = `${device.name} op ${index}`;
    let target = '';
    switch (op) {
      case 'add-note': {
        const note = device.notes.addNote(text, 'text', { syncOwnerUserId: userId })!;
        model.liveNotes.set(note.id, new Set([text]));
        target = note.id;
        break;
      }
      case 'edit-note':
        target = pick(heldNotes);
        device.notes.updateNote(target, text, userId);
        model.liveNotes.get(target)!.add(text);
        break;
      case 'delete-note':
        target = pick(heldNotes);
        log.push(`${index} ${device.name} waits for note ${target} to settle`);
        await settleItem(slot, target, 'note');
        if (slot.device.notes.getNoteById(target, userId) === undefined) throw new Error(`note ${target} vanished from ${device.name} before its deletion`);
        slot.device.notes.deleteNote(target, { syncUserId: userId });
        model.liveNotes.delete(target);
        model.deletedNotes.add(target);
        break;
      case 'add-prompt': {
        const prompt = ownedPrompt(device, `Prompt ${index}`, text);
        model.livePrompts.set(prompt.id, new Set([`Prompt ${index}|${text}`]));
        target = prompt.id;
        break;
      }
      case 'edit-prompt': {
        target = pick(heldPrompts);
        const description = device.prompts.getPromptById(target, userId)!.description;
        device.prompts.updatePrompt(target, description, text, { syncOwnerUserId: userId });
        model.livePrompts.get(target)!.add(`${description}|${text}`);
        break;
      }
      case 'delete-prompt':
        target = pick(heldPrompts);
        log.push(`${index} ${device.name} waits for prompt ${target} to settle`);
        await settleItem(slot, target, 'prompt');
        if (!slot.device.prompts.deletePrompt(target, { syncUserId: userId })) throw new Error(`prompt ${target} could not be deleted on ${device.name}`);
        model.livePrompts.delete(target);
        model.deletedPrompts.add(target);
        break;
      case 'drop-socket':
        target = `${device.dropSocket()} socket(s)`;
        break;
      case 'restart': {
        // Half of the restarts add a note before sync is back, as a user can once the window is up.
        const early = random() < 0.5 ? `${text} before sync` : undefined;
        if (early !== undefined) target = 'adding a note before sync';
        slot.busy = (async () => {
          await device.close();
          slot.history.push(`---- ${device.name} restarts at op ${index}`);
          slot.device = await openDevice(backend, ca, device.disk, userId, { lines: slot.history });
          if (early !== undefined) {
            const note = slot.device.notes.addNote(early, 'text', { syncOwnerUserId: userId })!;
            model.liveNotes.set(note.id, new Set([early]));
          }
          await slot.device.manager.enableSync(userId);
        })();
        // Awaited by the slot's next op or at the end; marked handled so a failure waits for that.
        slot.busy.catch(() => undefined);
        break;
      }
      case 'settle':
        await waitFor(() => isDeviceSettled(slot.device), { description: `${device.name} settled at op ${index}`, timeoutMs: 20_000 });
        break;
    }
    log.push(`${index} ${device.name} ${op} ${target}`.trimEnd());
  }
  return model;
}

/** One device's clock runs ahead of the server's and the other's behind, each by up to three seconds; which one is ahead alternates with the seed. */
function deviceClocks(seed: number): Array<[string, number]> {
  const random = prng(seed ^ 0x5eed);
  const ahead = 500 + Math.floor(random() * 2_500);
  const behind = -(500 + Math.floor(random() * 2_500));
  return seed % 2 === 0
    ? [
        ['device-a', ahead],
        ['device-b', behind],
      ]
    : [
        ['device-a', behind],
        ['device-b', ahead],
      ];
}

async function finalState(slots: Slot[], userId: string) {
  const rows = await backendSyncedTexts(backend, userId);
  return { rows, devices: slots.map(({ device }) => localSyncedTexts(device)) };
}

describe('a seeded interleaving of edits, deletions, reconnects and restarts on two devices whose clocks run apart', () => {
  it.each(SEEDS)('seed %i ends with both devices equal to the backend and no deleted item back', async (seed) => {
    const userId = backend.control.seedAccount().id;
    const slots: Slot[] = [];
    for (const [name, clockOffsetMs] of deviceClocks(seed)) {
      const history: string[] = [`---- ${name} clock ${clockOffsetMs} ms from the server's`];
      const device = await openDevice(backend, ca, newDisk(name, backend, userId, { clockOffsetMs }), userId, { lines: history });
      slots.push({ device, busy: Promise.resolve(), history });
    }
    await Promise.all(slots.map((slot) => slot.device.manager.enableSync(userId)));
    const log: string[] = [];
    try {
      const model = await interleave(seed, log, slots, userId);
      await Promise.all(slots.map((slot) => slot.busy));
      log.push('---- waiting for both devices to settle');
      await bothEqualBackend(slots[0]!.device, slots[1]!.device, 60_000);
      const { rows, devices } = await finalState(slots, userId);

      const present = new Set([...rows.notes, ...rows.prompts].map((row) => row.id));
      expect([...model.deletedNotes, ...model.deletedPrompts].filter((id) => present.has(id))).toEqual([]);
      expect([...model.liveNotes.keys()].filter((id) => !present.has(id))).toEqual([]);
      expect([...model.livePrompts.keys()].filter((id) => !present.has(id))).toEqual([]);
      // Whatever won a concurrent edit, it is a text some device wrote for that item.
      for (const note of rows.notes) {
        const content = (JSON.parse(note.content) as { content: string }).content;
        expect({ id: note.id, written: model.liveNotes.get(note.id)?.has(content) }).toEqual({ id: note.id, written: true });
      }
      for (const prompt of rows.prompts) {
        const { description, content } = JSON.parse(prompt.content) as { description: string; content: string };
        expect({ id: prompt.id, written: model.livePrompts.get(prompt.id)?.has(`${description}|${content}`) }).toEqual({ id: prompt.id, written: true });
      }
      expect(devices).toEqual([rows, rows]);

      // One more restart of each: the merge of a fresh start changes nothing.
      log.push('---- restarting both');
      for (const slot of slots) {
        await slot.device.close();
        slot.device = await openDevice(backend, ca, slot.device.disk, userId, { lines: slot.history });
        await slot.device.manager.enableSync(userId);
      }
      await bothEqualBackend(slots[0]!.device, slots[1]!.device, 30_000);
      expect(await finalState(slots, userId)).toEqual({ rows, devices: [rows, rows] });
    } catch (error) {
      const tail = (slot: Slot) => slot.history.slice(-150).join('\n');
      throw new Error(
        `SYNC_SEED=${seed} failed: ${error instanceof Error ? error.message : String(error)}\n` +
          `ops:\n${log.join('\n')}\n---- device-a (last lines)\n${tail(slots[0]!)}\n---- device-b (last lines)\n${tail(slots[1]!)}`,
        { cause: error },
      );
    } finally {
      await Promise.allSettled(slots.map((slot) => slot.busy));
      await Promise.allSettled(slots.map((slot) => slot.device.close()));
    }
  }, 180_000);
});
