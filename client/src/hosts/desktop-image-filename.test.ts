import { describe, expect, it } from 'vitest';
import { validateDesktopImageFilename } from './desktop-image-filename';

const REFUSED = { ok: false, error: { code: 'invalid-input', message: 'Suggested image name must be a safe PNG filename.', retryable: false } };

describe('the suggested image file name', () => {
  it.each(['snipdock-image.png', 'SHOT.PNG', 'Mixed.Png', '.png', 'ünï cödé 😀.png', `${'a'.repeat(251)}.png`])('keeps %j', (name) => {
    expect(validateDesktopImageFilename(name)).toEqual({ ok: true, value: name });
  });

  it.each([
    '../shot.png',
    'dir/shot.png',
    'dir\\shot.png',
    '.',
    '..',
    `${'a'.repeat(252)}.png`,
    'shot.png.exe',
    'shot.jpg',
    'shot',
    '',
    'sh\nt.png',
    'shot\u0000.png',
    'shot\u007f.png',
    'shot\u001f.png',
  ])('refuses %j', (name) => {
    expect(validateDesktopImageFilename(name)).toEqual(REFUSED);
  });
});
