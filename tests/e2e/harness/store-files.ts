// Store files as faults leave them, made in a run's own directory.

import { closeSync, openSync, writeSync } from 'node:fs';

/** A text planted in a note, which no message, log line or report may carry. */
export const PLANTED_SECRET = 'MY-PLANTED-SECRET';

/**
 * A store whose notes value is cut off inside a note's text, as a copy that
 * stopped short leaves it, of about `bytes` bytes; answers its exact size.
 */
export function writeCutOffStore(file: string, bytes: number, notesKey: string): number {
  const head = `{"settings-store":"{\\"state\\":{},\\"version\\":0}","${notesKey}":"{\\"state\\":{\\"notes\\":[{\\"id\\":\\"n1\\",\\"content\\":\\"`;
  const chunk = Buffer.from(`${PLANTED_SECRET} `.repeat(Math.ceil((1024 * 1024) / (PLANTED_SECRET.length + 1))));
  const fd = openSync(file, 'w', 0o600);
  try {
    let written = writeSync(fd, head);
    while (written < bytes) written += writeSync(fd, chunk, 0, Math.min(chunk.length, bytes - written));
    return written;
  } finally {
    closeSync(fd);
  }
}
