import { describe, expect, it } from 'vitest';
import { dataUrlToBase64, dataUrlToBytes } from './base64';
import { queryById, queryChild } from './dom-query';
import { toErrorMessage } from './error-utils';
import { err, ok } from './result';

describe('toErrorMessage', () => {
  it.each([
    { name: 'a text', value: 'disk full', message: 'disk full' },
    { name: 'undefined', value: undefined, message: 'Unknown error' },
    { name: 'null', value: null, message: 'Unknown error' },
    { name: 'an error', value: new Error('bad'), message: 'bad' },
    { name: 'an error with an empty message', value: new Error(''), message: 'Unknown error' },
    { name: 'an object with a message', value: { message: 'from the server' }, message: 'from the server' },
    { name: 'a number', value: 42, message: '42' },
    { name: 'a blank text', value: '  ', message: '  ' },
  ])('of $name is "$message"', ({ value, message }) => {
    expect(toErrorMessage(value)).toBe(message);
  });

  it('uses the given fallback', () => {
    expect(toErrorMessage(new Error(''), 'Save failed')).toBe('Save failed');
  });
});

describe('image data URLs', () => {
  it.each([
    { url: 'data:text/plain;base64,aGk=', error: 'Invalid image data URL format' },
    { url: 'data:image/png,raw', error: 'Invalid image data URL format' },
    { url: 'data:image/png;base64,', error: 'Base64 data missing from image URL' },
    { url: 'data:image/png;base64,a*b=', error: 'Invalid Base64 data in image URL' },
  ])('$url fails with "$error"', ({ url, error }) => {
    expect(() => dataUrlToBytes(url)).toThrow(error);
  });

  it('decodes the text up to the next comma', () => {
    expect(dataUrlToBase64('data:image/png;base64,AAEC,rest')).toBe('AAEC');
    expect([...dataUrlToBytes('data:image/png;base64,AAEC/w==')]).toEqual([0, 1, 2, 255]);
  });
});

describe('typed element lookup', () => {
  it('answers the element only when it has the asked tag', () => {
    document.body.innerHTML = '<dialog id="d"><button class="close">x</button><span class="close"></span></dialog><div id="v"></div>';
    expect(queryById('d', 'dialog')?.id).toBe('d');
    expect(queryById('v', 'dialog')).toBeNull();
    expect(queryById('missing', 'div')).toBeNull();
    const dialog = queryById('d', 'dialog')!;
    expect(queryChild(dialog, '.close', 'button')?.textContent).toBe('x');
    expect(queryChild(dialog, '.close', 'input')).toBeNull();
  });
});

describe('results', () => {
  it('carry their value or their error', () => {
    expect(ok(3)).toEqual({ success: true, data: 3 });
    expect(err('no')).toEqual({ success: false, error: 'no' });
  });
});
