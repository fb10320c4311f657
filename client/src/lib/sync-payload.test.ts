import { describe, expect, it } from 'vitest';
import type { ScratchpadNote } from '../scratchpad/types';
import type { PromptEntry } from '../prompts/types';
import {
  buildPromptSyncContent,
  buildScratchpadNoteSyncContent,
  parseSyncedPayload,
  serializePromptSyncContent,
  serializeScratchpadNoteSyncContent,
  validateSyncedPromptEntry,
  validateSyncedScratchpadNote,
} from './sync-payload';
import { maxServerRevision, millisecondsToServerRevision, parseServerRevision, shouldMarkVersionApplied } from './server-revision';

const note = (extra: Partial<ScratchpadNote> = {}): ScratchpadNote => ({ id: 'n1', timestamp: 1700000000000, content: 'hello', contentType: 'text', ...extra });
const prompt = (extra: Partial<PromptEntry> = {}): PromptEntry => ({ id: 'p1', timestamp: 5, description: 'Title', content: 'Do it', ...extra });

describe('note payload text', () => {
  it.each([
    ['no metadata, no sortOrder', note(), '{"id":"n1","timestamp":1700000000000,"content":"hello","contentType":"text"}'],
    [
      'metadata of only memory fields becomes {}',
      note({ metadata: { originalImageData: 'data:image/png;base64,AAAA', syncOwnerUserId: 'u1' } }),
      '{"id":"n1","timestamp":1700000000000,"content":"hello","contentType":"text","metadata":{}}',
    ],
    [
      'metadata keeps its own member order, sortOrder last',
      note({ sortOrder: 0, metadata: { isSynced: true, imageWidth: 2, cloudUpdatedAt: 'x' } }),
      '{"id":"n1","timestamp":1700000000000,"content":"hello","contentType":"text","metadata":{"isSynced":true,"imageWidth":2,"cloudUpdatedAt":"x"},"sortOrder":0}',
    ],
    [
      'escapes only quote, backslash and control characters',
      note({ content: 'a"b\\c\n\t\u0001é😀\u2028', timestamp: 1.5e-7 }),
      '{"id":"n1","timestamp":1.5e-7,"content":"a\\"b\\\\c\\n\\t\\u0001é😀\u2028","contentType":"text"}',
    ],
    ['large integers take an exponent from 1e21', note({ timestamp: 1e21 }), '{"id":"n1","timestamp":1e+21,"content":"hello","contentType":"text"}'],
  ])('%s', (_name, input, text) => {
    expect(serializeScratchpadNoteSyncContent(input)).toBe(text);
    expect(serializeScratchpadNoteSyncContent(input)).toBe(serializeScratchpadNoteSyncContent({ ...input }));
  });

  it('leaves out the timestamp unless asked and never carries a member whose value is absent', () => {
    const built = buildScratchpadNoteSyncContent(note({ metadata: undefined, sortOrder: undefined }));
    expect(Object.keys(built)).toEqual(['id', 'content', 'contentType']);
  });
});

describe('prompt payload text', () => {
  it.each([
    ['sortOrder 0 is written', prompt({ sortOrder: 0 }), undefined, '{"id":"p1","description":"Title","content":"Do it","sortOrder":0}'],
    ['empty templateId is left out', prompt({ metadata: { templateId: '', createdAt: 'c', updatedAt: 'u' } }), undefined, '{"id":"p1","description":"Title","content":"Do it","createdAt":"c","updatedAt":"u"}'],
    [
      'sync fields stay out, the given id wins',
      prompt({ metadata: { templateId: 't', isSynced: true, syncOwnerUserId: 'u', cloudUpdatedAt: 'x' } }),
      'cloud-id',
      '{"id":"cloud-id","description":"Title","content":"Do it","templateId":"t"}',
    ],
  ])('%s', (_name, input, id, text) => {
    expect(serializePromptSyncContent(input, id)).toBe(text);
  });

  it('takes the flattened members before the metadata', () => {
    expect(buildPromptSyncContent({ ...prompt({ metadata: { templateId: 'meta' } }), templateId: 'own' }).templateId).toBe('own');
  });
});

describe('payloads read back', () => {
  const NOTE_ROW = { id: 'n1', content: 'x', contentType: 'text' };
  it.each([
    ['blank text note', { ...NOTE_ROW, content: '  \n' }, 'A synced Note must contain non-empty content.'],
    ['empty image note', { ...NOTE_ROW, content: '', contentType: 'image' }, 'A synced Note must contain non-empty content.'],
    ['negative sortOrder', { ...NOTE_ROW, sortOrder: -1 }, expect.any(String)],
    ['fractional sortOrder', { ...NOTE_ROW, sortOrder: 1.5 }, expect.any(String)],
    ['null metadata', { ...NOTE_ROW, metadata: null }, expect.any(String)],
    ['unknown content type', { ...NOTE_ROW, contentType: 'file' }, expect.any(String)],
    ['infinite timestamp', { ...NOTE_ROW, timestamp: Infinity }, expect.any(String)],
  ])('refuses a note payload with %s', (_name, value, error) => {
    expect(validateSyncedScratchpadNote(value)).toEqual({ success: false, error });
  });

  it('keeps only the named members of a note, in schema order', () => {
    const result = validateSyncedScratchpadNote({ sortOrder: 3, metadata: { syncOwnerUserId: 'u', isSynced: true }, contentType: 'image', content: ' ', id: 'n1', extra: 1 });
    expect(result.success && JSON.stringify(result.data)).toBe('{"id":"n1","content":" ","contentType":"image","metadata":{"isSynced":true},"sortOrder":3}');
  });

  it.each([
    ['blank content', { id: 'p', description: 'T', content: ' \t' }],
    ['a BOM-only description', { id: 'p', description: '\uFEFF', content: 'c' }],
    ['fractional sortOrder', { id: 'p', description: 'T', content: 'c', sortOrder: 1.5 }],
    ['negative sortOrder', { id: 'p', description: 'T', content: 'c', sortOrder: -1 }],
    ['no id', { description: 'T', content: 'c' }],
  ])('refuses a prompt payload with %s', (_name, value) => {
    expect(validateSyncedPromptEntry(value).success).toBe(false);
  });

  it('trims a prompt title and round-trips its own text', () => {
    const text = serializePromptSyncContent(prompt({ description: '  Title \n', sortOrder: 2, metadata: { templateId: 't' } }));
    const read = parseSyncedPayload(text, validateSyncedPromptEntry);
    expect(read).toEqual({ success: true, data: { id: 'p1', description: 'Title', content: 'Do it', sortOrder: 2, templateId: 't' } });
  });

  it('round-trips a note payload to the same text', () => {
    const original = note({ sortOrder: 4, metadata: { mimeType: 'image/png', isSynced: true } });
    const read = parseSyncedPayload(serializeScratchpadNoteSyncContent(original), validateSyncedScratchpadNote);
    expect(read.success && serializeScratchpadNoteSyncContent({ ...read.data, timestamp: read.data.timestamp! })).toBe(serializeScratchpadNoteSyncContent(original));
  });

  it('refuses a text that is no JSON', () => {
    expect(parseSyncedPayload('{', validateSyncedScratchpadNote).success).toBe(false);
  });
});

describe('server revision', () => {
  const MS = BigInt(Date.parse('2024-05-06T07:08:56.123Z'));
  it.each([
    [null, undefined],
    ['', undefined],
    ['not a date', undefined],
    [1715000000000, undefined],
    ['2024-05-06T07:08:56Z', BigInt(Date.parse('2024-05-06T07:08:56Z')) * 1_000_000n],
    ['2024-05-06T07:08:56.12Z', BigInt(Date.parse('2024-05-06T07:08:56.120Z')) * 1_000_000n],
    ['2024-05-06T07:08:56.123456+00:00', MS * 1_000_000n + 456_000n],
    ['2024-05-06T07:08:56.123456789z', MS * 1_000_000n + 456_789n],
    ['2024-05-06T07:08:56.1234567891Z', MS * 1_000_000n + 456_789n],
  ])('%j gives %s', (text, revision) => {
    expect(parseServerRevision(text)).toBe(revision);
  });

  it('orders two versions written within one millisecond', () => {
    expect(parseServerRevision('2024-05-06T07:08:56.123457+00:00')! > parseServerRevision('2024-05-06T07:08:56.123456+00:00')!).toBe(true);
  });

  it.each([
    [1.9, 1_000_000n],
    [-1.9, -1_000_000n],
    [NaN, undefined],
    [Infinity, undefined],
  ])('milliseconds %s give %s', (ms, revision) => {
    expect(millisecondsToServerRevision(ms)).toBe(revision);
  });

  it.each([
    [undefined, undefined, undefined],
    [undefined, 5n, 5n],
    [5n, undefined, 5n],
    [5n, 6n, 6n],
    [6n, 5n, 6n],
  ])('max of %s and %s is %s', (current, incoming, max) => {
    expect(maxServerRevision(current, incoming)).toBe(max);
  });

  it.each([
    ['applied', true],
    ['unchanged', true],
    ['deferred', false],
    ['rejected', false],
  ] as const)('%s marks the version applied: %s', (outcome, answer) => {
    expect(shouldMarkVersionApplied(outcome)).toBe(answer);
  });
});
