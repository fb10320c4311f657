import { describe, expect, it } from 'vitest';
import {
  HOST_CAPABILITIES,
  HOST_EVENT_TYPES,
  isHostResult,
  isSnipDockPresentationProfile,
  validateHostEvent,
  validateHostRequest,
  validateSuccessfulReply,
} from './factory-validation';
import { hostFailure, hostSuccess } from './results';

const text = { contentType: 'text', content: 'hello' };
const image = {
  contentType: 'image',
  content: 'data:image/png;base64,AAAA',
  metadata: {
    mimeType: 'image/png',
    width: 640,
    height: 480,
    origin: 'clipboard',
    originalContent: 'data:image/png;base64,BBBB',
    isThumbnail: true,
    thumbnailSize: 26,
    originalSize: 30,
  },
};
const selection = { contentType: 'text', content: 'picked', metadata: { origin: 'selection' } };
const challenge = {
  provider: 'google',
  authorizationUrl: 'https://auth.example.test/authorize?x=1',
  callbackUrl: 'snipdock://auth/callback',
};
const update = { version: '0.5.0', currentVersion: '0.4.9' };

type Row = readonly [label: string, request: unknown];

// Each capability: requests that must pass, requests that must fail with its own message.
const requestTable: ReadonlyArray<{ type: string; message: string; valid: Row[]; invalid: Row[] }> = [
  {
    type: 'storage.read',
    message: 'storage.read requires a non-empty key.',
    valid: [['key', { type: 'storage.read', key: 'settings-store' }]],
    invalid: [
      ['blank key', { type: 'storage.read', key: '   ' }],
      ['no key', { type: 'storage.read' }],
      ['extra key', { type: 'storage.read', key: 'a', value: 'x' }],
    ],
  },
  {
    type: 'storage.write',
    message: 'storage.write requires a non-empty key, string value, and valid durability.',
    valid: [
      ['empty value', { type: 'storage.write', key: 'k', value: '', durability: 'eventual' }],
      ['immediate', { type: 'storage.write', key: 'k', value: 'v', durability: 'immediate' }],
    ],
    invalid: [
      ['three blanks as key', { type: 'storage.write', key: '   ', value: 'v', durability: 'eventual' }],
      ['number value', { type: 'storage.write', key: 'k', value: 1, durability: 'eventual' }],
      ['unknown durability', { type: 'storage.write', key: 'k', value: 'v', durability: 'later' }],
      ['no durability', { type: 'storage.write', key: 'k', value: 'v' }],
    ],
  },
  {
    type: 'storage.remove',
    message: 'storage.remove requires a non-empty key and valid durability.',
    valid: [['key and durability', { type: 'storage.remove', key: 'k', durability: 'immediate' }]],
    invalid: [
      ['empty key', { type: 'storage.remove', key: '', durability: 'immediate' }],
      ['carries a value', { type: 'storage.remove', key: 'k', durability: 'immediate', value: 'v' }],
    ],
  },
  ...(
    ['storage.flush', 'output.target', 'tray.feedback', 'app.info', 'app.shortcuts', 'accessibility.read', 'accessibility.request', 'update.check'] as const
  ).map((type) => ({
    type,
    message: `${type} accepts no payload.`,
    valid: [['bare', { type }]] as Row[],
    invalid: [
      ['with a key', { type, key: 'k' }],
      ['with undefined field', { type, extra: undefined }],
    ] as Row[],
  })),
  {
    type: 'source.read',
    message: 'source.read accepts only a boolean original.',
    valid: [
      ['bare', { type: 'source.read' }],
      ['asking for the full image', { type: 'source.read', original: true }],
      ['not asking for it', { type: 'source.read', original: false }],
    ],
    invalid: [
      ['original as text', { type: 'source.read', original: 'yes' }],
      ['original as a number', { type: 'source.read', original: 1 }],
      ['with a key', { type: 'source.read', key: 'k' }],
      ['with undefined field', { type: 'source.read', extra: undefined }],
    ],
  },
  {
    type: 'source.selection-capture-ack',
    message: 'source.selection-capture-ack requires a boolean handled result.',
    valid: [
      ['handled true', { type: 'source.selection-capture-ack', handled: true }],
      ['handled false', { type: 'source.selection-capture-ack', handled: false }],
    ],
    invalid: [
      ['handled as text', { type: 'source.selection-capture-ack', handled: 'true' }],
      ['no handled', { type: 'source.selection-capture-ack' }],
    ],
  },
  {
    type: 'output.commit',
    message: 'output.commit requires a valid snapshot and output mode, and a paste target only as null or a window and process for copy-and-paste.',
    valid: [
      ['text copy', { type: 'output.commit', snapshot: text, mode: 'copy' }],
      ['image copy-and-paste', { type: 'output.commit', snapshot: image, mode: 'copy-and-paste' }],
      ['insert', { type: 'output.commit', snapshot: { contentType: 'text', content: '' }, mode: 'insert' }],
      ['a paste into a pinned target', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: { windowId: 60817415, processId: 4242 } }],
      ['a paste pinned to none', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: null }],
    ],
    invalid: [
      ['a target on a plain copy', { type: 'output.commit', snapshot: text, mode: 'copy', target: { windowId: 1, processId: 1 } }],
      ['null target on an insert', { type: 'output.commit', snapshot: text, mode: 'insert', target: null }],
      ['an undefined target', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: undefined }],
      ['a target without its process', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: { windowId: 1 } }],
      ['window 0', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: { windowId: 0, processId: 1 } }],
      ['a fractional process', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: { windowId: 1, processId: 1.5 } }],
      ['a window id as text', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: { windowId: '1', processId: 1 } }],
      ['a target with a title', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: { windowId: 1, processId: 1, title: 'x' } }],
      ['a target as a number', { type: 'output.commit', snapshot: text, mode: 'copy-and-paste', target: 1 }],
      ['unknown mode', { type: 'output.commit', snapshot: text, mode: 'paste' }],
      ['snapshot with label', { type: 'output.commit', snapshot: { ...text, label: 'x' }, mode: 'copy' }],
      ['width 0', { type: 'output.commit', snapshot: { ...image, metadata: { width: 0 } }, mode: 'copy' }],
      [
        'original not an image URL',
        { type: 'output.commit', snapshot: { ...image, metadata: { originalContent: 'https://x.test/a.png' } }, mode: 'copy' },
      ],
      ['unknown content type', { type: 'output.commit', snapshot: { contentType: 'html', content: '<b>' }, mode: 'copy' }],
      ['unknown metadata key', { type: 'output.commit', snapshot: { ...text, metadata: { source: 'x' } }, mode: 'copy' }],
      ['metadata null', { type: 'output.commit', snapshot: { ...text, metadata: null }, mode: 'copy' }],
    ],
  },
  {
    type: 'window.perform',
    message: 'window.perform requires a known window action.',
    valid: ['show', 'hide', 'close', 'exit', 'minimize', 'maximize'].map(
      (action) => [action, { type: 'window.perform', action }] as Row,
    ),
    invalid: [['fullscreen', { type: 'window.perform', action: 'fullscreen' }]],
  },
  {
    type: 'preference.read',
    message: 'preference.read requires a known preference name.',
    valid: ['autostart', 'stayOnTop', 'pollingInterval', 'automaticUpdates'].map(
      (name) => [name, { type: 'preference.read', name }] as Row,
    ),
    invalid: [['language', { type: 'preference.read', name: 'language' }]],
  },
  {
    type: 'preference.write',
    message: 'preference.write requires a value matching its preference name.',
    valid: [
      ['polling 1500', { type: 'preference.write', name: 'pollingInterval', value: 1500 }],
      ['stay on top', { type: 'preference.write', name: 'stayOnTop', value: false }],
      ['autostart', { type: 'preference.write', name: 'autostart', value: true }],
      ['updates', { type: 'preference.write', name: 'automaticUpdates', value: true }],
    ],
    invalid: [
      ['polling 0', { type: 'preference.write', name: 'pollingInterval', value: 0 }],
      ['polling infinite', { type: 'preference.write', name: 'pollingInterval', value: Infinity }],
      ['polling as boolean', { type: 'preference.write', name: 'pollingInterval', value: true }],
      ['stay on top 1', { type: 'preference.write', name: 'stayOnTop', value: 1 }],
      ['unknown name', { type: 'preference.write', name: 'theme', value: true }],
    ],
  },
  {
    type: 'auth.authorize',
    message: 'auth.authorize requires a valid provider and absolute authorization URLs.',
    valid: [['google', { type: 'auth.authorize', challenge }]],
    invalid: [
      ['github', { type: 'auth.authorize', challenge: { ...challenge, provider: 'github' } }],
      ['relative URL', { type: 'auth.authorize', challenge: { ...challenge, authorizationUrl: '/authorize' } }],
      ['missing callback', { type: 'auth.authorize', challenge: { provider: 'apple', authorizationUrl: challenge.authorizationUrl } }],
      ['extra challenge key', { type: 'auth.authorize', challenge: { ...challenge, state: 'x' } }],
    ],
  },
  {
    type: 'external.open',
    message: 'external.open requires an absolute URL.',
    valid: [['https', { type: 'external.open', url: 'https://snipdock.example/support' }]],
    invalid: [
      ['bare path', { type: 'external.open', url: '/support' }],
      ['blank', { type: 'external.open', url: ' ' }],
    ],
  },
  {
    type: 'dialog.confirm',
    message: 'dialog.confirm requires a non-empty title and message.',
    valid: [['title and message', { type: 'dialog.confirm', title: 'SnipDock', message: 'Delete?' }]],
    invalid: [
      ['blank title', { type: 'dialog.confirm', title: ' ', message: 'Delete?' }],
      ['with kind', { type: 'dialog.confirm', title: 'SnipDock', message: 'Delete?', kind: 'warning' }],
    ],
  },
  {
    type: 'dialog.alert',
    message: 'dialog.alert requires a non-empty title, message, and valid kind.',
    valid: [['error', { type: 'dialog.alert', title: 'T', message: 'M', kind: 'error' }]],
    invalid: [
      ['unknown kind', { type: 'dialog.alert', title: 'T', message: 'M', kind: 'fatal' }],
      ['no message', { type: 'dialog.alert', title: 'T', kind: 'info' }],
    ],
  },
  {
    type: 'update.install',
    message: 'update.install requires valid update metadata.',
    valid: [['update', { type: 'update.install', update }]],
    invalid: [
      ['no current version', { type: 'update.install', update: { version: '0.5.0' } }],
      ['extra key', { type: 'update.install', update: { ...update, notes: 'x' } }],
    ],
  },
  {
    type: 'file.save-image',
    message: 'file.save-image requires an image data URL and suggested file name.',
    valid: [['png', { type: 'file.save-image', dataUrl: 'data:image/png;base64,AA', suggestedName: 'a.png' }]],
    invalid: [
      ['text data URL', { type: 'file.save-image', dataUrl: 'data:text/plain,hi', suggestedName: 'a.png' }],
      ['blank name', { type: 'file.save-image', dataUrl: 'data:image/png;base64,AA', suggestedName: '' }],
    ],
  },
];

describe('validateHostRequest', () => {
  it('has a table row for each of the 23 capabilities', () => {
    expect(new Set(requestTable.map((row) => row.type))).toEqual(new Set(HOST_CAPABILITIES));
  });

  for (const { type, message, valid, invalid } of requestTable) {
    describe(type, () => {
      it.each(valid)('accepts %s', (_label, request) => {
        expect(validateHostRequest(request)).toBeNull();
      });
      it.each(invalid)(`refuses %s with "${message}"`, (_label, request) => {
        expect(validateHostRequest(request)).toBe(message);
      });
    });
  }

  it.each<Row>([
    ['null', null],
    ['a string', 'storage.read'],
    ['no type', { key: 'k' }],
    ['unknown type', { type: 'clipboard.read' }],
    ['type of another case', { type: 'Storage.Read', key: 'k' }],
  ])('refuses %s as missing a known capability type', (_label, request) => {
    expect(validateHostRequest(request)).toBe('Host request is missing a known capability type.');
  });

  it('survives objects whose getters throw', () => {
    const hostile = Object.defineProperty({ type: 'storage.read' }, 'key', {
      enumerable: true,
      get() {
        throw new Error('boom');
      },
    });
    expect(validateHostRequest(hostile)).toBe('storage.read requires a non-empty key.');
  });
});

describe('validateSuccessfulReply', () => {
  const req = (type: string, extra: object = {}) => ({ type, ...extra });
  const cases: ReadonlyArray<readonly [string, object, unknown, string | null]> = [
    ['storage.read text', req('storage.read', { key: 'k' }), 'v', null],
    ['storage.read null', req('storage.read', { key: 'k' }), null, null],
    ['storage.read number', req('storage.read', { key: 'k' }), 1, 'returned a non-string storage value.'],
    ['source.read null', req('source.read'), null, null],
    ['source.read image', req('source.read'), image, null],
    ['source.read bad snapshot', req('source.read'), { contentType: 'text' }, 'returned an invalid source snapshot.'],
    ['preference.read null', req('preference.read', { name: 'autostart' }), null, null],
    ['preference.read polling', req('preference.read', { name: 'pollingInterval' }), 2000, null],
    [
      'preference.read polling as boolean',
      req('preference.read', { name: 'pollingInterval' }),
      true,
      'returned a value that does not match preference pollingInterval.',
    ],
    [
      'preference.read stayOnTop as number',
      req('preference.read', { name: 'stayOnTop' }),
      1,
      'returned a value that does not match preference stayOnTop.',
    ],
    ['auth.authorize pending', req('auth.authorize', { challenge }), { kind: 'pending' }, null],
    ['auth.authorize callback', req('auth.authorize', { challenge }), { kind: 'callback-url', url: 'snipdock://cb?code=1' }, null],
    ['auth.authorize token', req('auth.authorize', { challenge }), { kind: 'id-token', token: 'abc' }, null],
    ['auth.authorize pending with url', req('auth.authorize', { challenge }), { kind: 'pending', url: 'https://a.test' }, 'returned an invalid authentication proof.'],
    ['auth.authorize blank token', req('auth.authorize', { challenge }), { kind: 'id-token', token: ' ' }, 'returned an invalid authentication proof.'],
    ...(['dialog.confirm', 'accessibility.read', 'accessibility.request', 'file.save-image'] as const).flatMap(
      (type) =>
        [
          [`${type} false`, req(type), false, null],
          [`${type} text`, req(type), 'true', 'returned a non-boolean value.'],
        ] as const,
    ),
    ['app.info linux', req('app.info'), { version: '0.4.9', platform: 'linux', deviceName: 'box' }, null],
    ['app.info version null', req('app.info'), { version: null, platform: 'linux', deviceName: 'box' }, null],
    ['app.info no version key', req('app.info'), { platform: 'linux', deviceName: 'box' }, 'returned invalid application metadata.'],
    [
      'app.info browser on linux',
      req('app.info'),
      { version: null, platform: 'linux', deviceName: 'box', browser: { os: null, browser: 'x' } },
      'returned invalid application metadata.',
    ],
    [
      'app.info browser on chromium',
      req('app.info'),
      { version: null, platform: 'chromium', deviceName: 'box', browser: { os: 'Linux', browser: null } },
      null,
    ],
    [
      'app.info installation',
      req('app.info'),
      {
        version: '1',
        platform: 'macos',
        deviceName: 'mac',
        installation: { executablePath: '/Applications/x', isRemovableVolume: false, signingAuthority: null },
      },
      null,
    ],
    [
      'app.info installation without signing authority',
      req('app.info'),
      { version: '1', platform: 'macos', deviceName: 'mac', installation: { executablePath: '/x', isRemovableVolume: false } },
      'returned invalid application metadata.',
    ],
    ['app.info blank device', req('app.info'), { version: '1', platform: 'linux', deviceName: ' ' }, 'returned invalid application metadata.'],
    ['app.shortcuts both null', req('app.shortcuts'), { open: null, captureSelection: null }, null],
    ['app.shortcuts open only', req('app.shortcuts'), { open: 'alt+v' }, 'returned invalid shortcut metadata.'],
    ['update.check null', req('update.check'), null, null],
    ['update.check update', req('update.check'), update, null],
    ['update.check blank version', req('update.check'), { version: '', currentVersion: '1' }, 'returned invalid update metadata.'],
    ['output.target null', req('output.target'), null, null],
    ['output.target a window and process', req('output.target'), { windowId: 60817415, processId: 4242 }, null],
    ['output.target negative process', req('output.target'), { windowId: 60817415, processId: -1 }, 'returned an invalid paste target.'],
    ['output.target with a title', req('output.target'), { windowId: 1, processId: 1, title: 'x' }, 'returned an invalid paste target.'],
    ['output.target undefined', req('output.target'), undefined, 'returned an invalid paste target.'],
    ...(
      [
        'storage.write',
        'storage.remove',
        'storage.flush',
        'source.selection-capture-ack',
        'output.commit',
        'window.perform',
        'tray.feedback',
        'preference.write',
        'external.open',
        'dialog.alert',
        'update.install',
      ] as const
    ).flatMap(
      (type) =>
        [
          [`${type} undefined`, req(type), undefined, null],
          [`${type} null`, req(type), null, 'must return undefined on success.'],
        ] as const,
    ),
  ];

  it.each(cases)('%s', (_label, request, value, expected) => {
    expect(validateSuccessfulReply(request, value)).toBe(expected);
  });
});

describe('validateHostEvent', () => {
  const ev = (type: string, fields: object = {}, sequence: unknown = 1) => ({ type, sequence, ...fields });
  const cases: ReadonlyArray<readonly [string, unknown, string | null]> = [
    ...(['host.connected', 'host.disposing', 'host.disposed', 'source.permission-error'] as const).flatMap(
      (type) =>
        [
          [`${type}`, ev(type), null],
          [`${type} with payload`, ev(type, { message: 'x' }), `Host event ${type} contains an invalid payload.`],
        ] as const,
    ),
    ['source.changed null', ev('source.changed', { snapshot: null }), null],
    ['source.changed text', ev('source.changed', { snapshot: text }), null],
    ['source.changed without snapshot', ev('source.changed'), 'Host event source.changed contains an invalid snapshot.'],
    ['source.changed bad snapshot', ev('source.changed', { snapshot: { content: 1 } }), 'Host event source.changed contains an invalid snapshot.'],
    ['selection captured', ev('source.selection-captured', { snapshot: selection }), null],
    [
      'selection captured without metadata',
      ev('source.selection-captured', { snapshot: text }),
      'Host event source.selection-captured contains an invalid snapshot.',
    ],
    [
      'selection captured from clipboard',
      ev('source.selection-captured', { snapshot: { ...selection, metadata: { origin: 'clipboard' } } }),
      'Host event source.selection-captured contains an invalid snapshot.',
    ],
    ['capture error', ev('source.selection-capture-error', { message: 'no target' }), null],
    [
      'capture error blank',
      ev('source.selection-capture-error', { message: '  ' }),
      'Host event source.selection-capture-error requires a non-empty message.',
    ],
    ['paste error', ev('output.paste-error', { message: 'xdotool failed' }), null],
    ['paste error missing', ev('output.paste-error'), 'Host event output.paste-error requires a non-empty message.'],
    ['focus', ev('window.focus-changed', { focused: false }), null],
    ['focus as text', ev('window.focus-changed', { focused: 'no' }), 'Host event window.focus-changed requires a boolean focused value.'],
    ['deep link with path and query', ev('deep-link.received', { url: 'snipdock://auth/callback?code=abc#x' }), null],
    ['deep link bare path', ev('deep-link.received', { url: '/auth/callback' }), 'Host event deep-link.received requires an absolute URL.'],
    ['update status', ev('update.status', { status: 'available' }), null],
    ['update status with message', ev('update.status', { status: 'failed', message: '' }), null],
    ['update status unknown', ev('update.status', { status: 'done' }), 'Host event update.status contains an invalid status payload.'],
    ['update status numeric message', ev('update.status', { status: 'failed', message: 5 }), 'Host event update.status contains an invalid status payload.'],
    ['not a record', 'host.connected', 'Host adapter emitted an event with an unknown type.'],
    ['unknown type', ev('clipboard-changed'), 'Host adapter emitted an event with an unknown type.'],
    ['sequence 0', ev('host.connected', {}, 0), 'Host event host.connected requires a positive safe-integer sequence.'],
    ['sequence 1.5', ev('window.focus-changed', { focused: true }, 1.5), 'Host event window.focus-changed requires a positive safe-integer sequence.'],
    ['sequence 2^53', ev('host.connected', {}, 2 ** 53), 'Host event host.connected requires a positive safe-integer sequence.'],
    ['sequence 2^53-1', ev('host.connected', {}, 2 ** 53 - 1), null],
    ['sequence as text', ev('host.connected', {}, '1'), 'Host event host.connected requires a positive safe-integer sequence.'],
    // The sequence is checked before the payload.
    ['bad sequence and payload', ev('output.paste-error', {}, -1), 'Host event output.paste-error requires a positive safe-integer sequence.'],
  ];

  it('covers all 11 event types', () => {
    const seen = new Set(cases.map(([, e]) => (typeof e === 'object' && e !== null ? (e as { type: string }).type : '')));
    for (const type of HOST_EVENT_TYPES) expect(seen.has(type)).toBe(true);
  });

  it.each(cases)('%s', (_label, event, expected) => {
    expect(validateHostEvent(event)).toBe(expected);
  });
});

describe('isHostResult', () => {
  it.each<readonly [string, unknown, boolean]>([
    ['success with value', { ok: true, value: 1 }, true],
    ['success with undefined value', { ok: true, value: undefined }, true],
    ['success without value key', { ok: true }, false],
    ['built success', hostSuccess(undefined), true],
    ['built failure', hostFailure('unsupported', 'nope'), true],
    ['failure blank message', { ok: false, error: { code: 'internal', message: ' ', retryable: false } }, false],
    ['failure unknown code', { ok: false, error: { code: 'timeout', message: 'x', retryable: false } }, false],
    ['failure without retryable', { ok: false, error: { code: 'internal', message: 'x' } }, false],
    ['ok as text', { ok: 'true', value: 1 }, false],
    ['null', null, false],
  ])('%s', (_label, value, expected) => {
    expect(isHostResult(value)).toBe(expected);
  });

  it('hostFailure is not retryable unless told', () => {
    expect(hostFailure('unavailable', 'busy')).toEqual({ ok: false, error: { code: 'unavailable', message: 'busy', retryable: false } });
    expect(hostFailure('unavailable', 'busy', true)).toMatchObject({ error: { retryable: true } });
  });
});

describe('isSnipDockPresentationProfile', () => {
  it.each<readonly [unknown, boolean]>([
    [{ windowControls: 'shown' }, true],
    [{ windowControls: 'hidden-reserve-space' }, true],
    [{ windowControls: 'hidden' }, false],
    [{}, false],
    [null, false],
  ])('%j -> %s', (value, expected) => {
    expect(isSnipDockPresentationProfile(value)).toBe(expected);
  });
});
