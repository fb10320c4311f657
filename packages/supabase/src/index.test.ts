import { describe, expect, it } from 'vitest';
import { parseSyncedItemType } from './index';

describe('parseSyncedItemType', () => {
  it.each([
    ['scratchpad-note', 'scratchpad-note'],
    ['ai-prompt', 'ai-prompt'],
    ['AI-PROMPT', undefined],
    [' ai-prompt', undefined],
    ['', undefined],
    [null, undefined],
    [1, undefined],
    [['ai-prompt'], undefined],
  ])('%j gives %j', (value, type) => {
    expect(parseSyncedItemType(value)).toBe(type);
  });
});
