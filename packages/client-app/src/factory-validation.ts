// Runtime checks of everything that crosses the host contract. Each validator is
// pure and total: it answers a message (or a boolean) and never throws, whatever
// an adapter or a caller hands it.
import type {
  HostCapability,
  HostEventType,
  HostFailureCode,
  HostResult,
  SnipDockPresentationProfile,
} from './protocol';

type Rec = Record<string, unknown>;

export const HOST_FAILURE_CODES: readonly HostFailureCode[] = [
  'unsupported',
  'permission-denied',
  'cancelled',
  'not-configured',
  'invalid-input',
  'unavailable',
  'conflict',
  'disposed',
  'contract-violation',
  'internal',
];

export const HOST_CAPABILITIES: readonly HostCapability[] = [
  'storage.read',
  'storage.write',
  'storage.remove',
  'storage.flush',
  'source.read',
  'source.selection-capture-ack',
  'output.commit',
  'output.target',
  'window.perform',
  'tray.feedback',
  'preference.read',
  'preference.write',
  'auth.authorize',
  'external.open',
  'dialog.confirm',
  'dialog.alert',
  'app.info',
  'app.shortcuts',
  'accessibility.read',
  'accessibility.request',
  'update.check',
  'update.install',
  'file.save-image',
];

export const HOST_EVENT_TYPES: readonly HostEventType[] = [
  'host.connected',
  'host.disposing',
  'host.disposed',
  'source.changed',
  'source.selection-captured',
  'source.selection-capture-error',
  'source.permission-error',
  'output.paste-error',
  'window.focus-changed',
  'deep-link.received',
  'update.status',
];

export function isRecord(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null;
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value.trim().length > 0;
}

function isPositiveNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

function isAbsoluteUrl(value: unknown): value is string {
  if (!isNonEmptyText(value)) return false;
  try {
    new URL(value);
    return true;
  } catch {
    return false;
  }
}

const IMAGE_DATA_URL_PREFIX = 'data:image/';

function isImageDataUrl(value: unknown): value is string {
  // Not startsWith, which joins a string made of pieces: a 4K screenshot's
  // 57 MB data URL is left in pieces until something reads its text.
  return typeof value === 'string' && value.substring(0, IMAGE_DATA_URL_PREFIX.length) === IMAGE_DATA_URL_PREFIX;
}

function isSafePositiveInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 1;
}

function hasOnlyKeys(record: Rec, allowed: readonly string[]): boolean {
  // A proxy or exotic object may throw from its traps; treat that as malformed.
  try {
    return Object.keys(record).every((key) => allowed.includes(key));
  } catch {
    return false;
  }
}

function isOneOf<T extends string>(value: unknown, options: readonly T[]): value is T {
  return typeof value === 'string' && (options as readonly string[]).includes(value);
}

function has(record: Rec, key: string): boolean {
  try {
    return Object.prototype.hasOwnProperty.call(record, key);
  } catch {
    return false;
  }
}

/** Reads a property; a throwing getter counts as an absent value. */
function read(record: Rec, key: string): unknown {
  try {
    return record[key];
  } catch {
    return undefined;
  }
}

const TEXT_OR_NULL = (value: unknown) => value === null || isNonEmptyText(value);

export function isSnipDockPresentationProfile(value: unknown): value is SnipDockPresentationProfile {
  return isRecord(value) && isOneOf(read(value, 'windowControls'), ['shown', 'hidden-reserve-space'] as const);
}

const METADATA_KEYS = [
  'mimeType',
  'width',
  'height',
  'origin',
  'originalContent',
  'isThumbnail',
  'thumbnailSize',
  'originalSize',
] as const;

function isOptional(record: Rec, key: string, rule: (value: unknown) => boolean): boolean {
  const value = read(record, key);
  return value === undefined || rule(value);
}

function isClipboardMetadata(value: unknown): boolean {
  if (!isRecord(value) || !hasOnlyKeys(value, METADATA_KEYS)) return false;
  return (
    isOptional(value, 'mimeType', isNonEmptyText) &&
    isOptional(value, 'width', isPositiveNumber) &&
    isOptional(value, 'height', isPositiveNumber) &&
    isOptional(value, 'origin', (v) => isOneOf(v, ['selection', 'clipboard'] as const)) &&
    isOptional(value, 'originalContent', isImageDataUrl) &&
    isOptional(value, 'isThumbnail', (v) => typeof v === 'boolean') &&
    isOptional(value, 'thumbnailSize', isPositiveNumber) &&
    isOptional(value, 'originalSize', isPositiveNumber)
  );
}

export function isHostClipboardSnapshot(value: unknown): boolean {
  if (!isRecord(value) || !hasOnlyKeys(value, ['contentType', 'content', 'metadata'])) return false;
  return (
    isOneOf(read(value, 'contentType'), ['text', 'image'] as const) &&
    typeof read(value, 'content') === 'string' &&
    isOptional(value, 'metadata', isClipboardMetadata)
  );
}

function isPasteTarget(value: unknown): boolean {
  return (
    isRecord(value) &&
    hasOnlyKeys(value, ['windowId', 'processId']) &&
    isSafePositiveInteger(read(value, 'windowId')) &&
    isSafePositiveInteger(read(value, 'processId'))
  );
}

function isAuthChallenge(value: unknown): boolean {
  return (
    isRecord(value) &&
    hasOnlyKeys(value, ['provider', 'authorizationUrl', 'callbackUrl']) &&
    isOneOf(read(value, 'provider'), ['google', 'apple'] as const) &&
    isAbsoluteUrl(read(value, 'authorizationUrl')) &&
    isAbsoluteUrl(read(value, 'callbackUrl'))
  );
}

function isAuthProof(value: unknown): boolean {
  if (!isRecord(value)) return false;
  switch (read(value, 'kind')) {
    case 'callback-url':
      return hasOnlyKeys(value, ['kind', 'url']) && isAbsoluteUrl(read(value, 'url'));
    case 'id-token':
      return hasOnlyKeys(value, ['kind', 'token']) && isNonEmptyText(read(value, 'token'));
    case 'pending':
      return hasOnlyKeys(value, ['kind']);
    default:
      return false;
  }
}

function isHostUpdate(value: unknown): boolean {
  return (
    isRecord(value) &&
    hasOnlyKeys(value, ['version', 'currentVersion']) &&
    isNonEmptyText(read(value, 'version')) &&
    isNonEmptyText(read(value, 'currentVersion'))
  );
}

function isShortcutBindings(value: unknown): boolean {
  return (
    isRecord(value) &&
    hasOnlyKeys(value, ['open', 'captureSelection']) &&
    has(value, 'open') &&
    has(value, 'captureSelection') &&
    TEXT_OR_NULL(read(value, 'open')) &&
    TEXT_OR_NULL(read(value, 'captureSelection'))
  );
}

function isAppInfo(value: unknown): boolean {
  if (!isRecord(value) || !hasOnlyKeys(value, ['version', 'platform', 'deviceName', 'browser', 'installation'])) {
    return false;
  }
  const platform = read(value, 'platform');
  if (!has(value, 'version') || !TEXT_OR_NULL(read(value, 'version'))) return false;
  if (!isOneOf(platform, ['macos', 'windows', 'linux', 'chromium'] as const)) return false;
  if (!isNonEmptyText(read(value, 'deviceName'))) return false;
  const browser = read(value, 'browser');
  if (browser !== undefined) {
    if (platform !== 'chromium') return false;
    if (!isRecord(browser) || !hasOnlyKeys(browser, ['os', 'browser'])) return false;
    if (!isOptional(browser, 'os', TEXT_OR_NULL) || !isOptional(browser, 'browser', TEXT_OR_NULL)) return false;
  }
  const installation = read(value, 'installation');
  if (installation !== undefined) {
    if (!isRecord(installation) || !hasOnlyKeys(installation, ['executablePath', 'isRemovableVolume', 'signingAuthority'])) {
      return false;
    }
    if (!isNonEmptyText(read(installation, 'executablePath'))) return false;
    if (typeof read(installation, 'isRemovableVolume') !== 'boolean') return false;
    if (!has(installation, 'signingAuthority') || !TEXT_OR_NULL(read(installation, 'signingAuthority'))) return false;
  }
  return true;
}

const PREFERENCE_NAMES = ['autostart', 'stayOnTop', 'pollingInterval', 'automaticUpdates'] as const;

function matchesPreference(name: unknown, value: unknown): boolean {
  if (name === 'pollingInterval') return isPositiveNumber(value);
  return isOneOf(name, PREFERENCE_NAMES) && typeof value === 'boolean';
}

interface RequestRule {
  readonly keys: readonly string[];
  readonly fields: (request: Rec) => boolean;
  readonly message: string;
}

const noPayload = (type: HostCapability): RequestRule => ({
  keys: [],
  fields: () => true,
  message: `${type} accepts no payload.`,
});

const DURABILITIES = ['eventual', 'immediate'] as const;

const REQUEST_RULES: Readonly<Record<HostCapability, RequestRule>> = {
  'storage.read': {
    keys: ['key'],
    fields: (r) => isNonEmptyText(read(r, 'key')),
    message: 'storage.read requires a non-empty key.',
  },
  'storage.write': {
    keys: ['key', 'value', 'durability'],
    fields: (r) =>
      isNonEmptyText(read(r, 'key')) && typeof read(r, 'value') === 'string' && isOneOf(read(r, 'durability'), DURABILITIES),
    message: 'storage.write requires a non-empty key, string value, and valid durability.',
  },
  'storage.remove': {
    keys: ['key', 'durability'],
    fields: (r) => isNonEmptyText(read(r, 'key')) && isOneOf(read(r, 'durability'), DURABILITIES),
    message: 'storage.remove requires a non-empty key and valid durability.',
  },
  'storage.flush': noPayload('storage.flush'),
  'source.read': {
    keys: ['original'],
    fields: (r) => isOptional(r, 'original', (v) => typeof v === 'boolean'),
    message: 'source.read accepts only a boolean original.',
  },
  'source.selection-capture-ack': {
    keys: ['handled'],
    fields: (r) => typeof read(r, 'handled') === 'boolean',
    message: 'source.selection-capture-ack requires a boolean handled result.',
  },
  'output.commit': {
    keys: ['snapshot', 'mode', 'target'],
    fields: (r) =>
      isHostClipboardSnapshot(read(r, 'snapshot')) &&
      isOneOf(read(r, 'mode'), ['copy', 'copy-and-paste', 'insert'] as const) &&
      (!has(r, 'target') || (read(r, 'mode') === 'copy-and-paste' && (read(r, 'target') === null || isPasteTarget(read(r, 'target'))))),
    message: 'output.commit requires a valid snapshot and output mode, and a paste target only as null or a window and process for copy-and-paste.',
  },
  'output.target': noPayload('output.target'),
  'window.perform': {
    keys: ['action'],
    fields: (r) => isOneOf(read(r, 'action'), ['show', 'hide', 'close', 'exit', 'minimize', 'maximize'] as const),
    message: 'window.perform requires a known window action.',
  },
  'tray.feedback': noPayload('tray.feedback'),
  'preference.read': {
    keys: ['name'],
    fields: (r) => isOneOf(read(r, 'name'), PREFERENCE_NAMES),
    message: 'preference.read requires a known preference name.',
  },
  'preference.write': {
    keys: ['name', 'value'],
    fields: (r) => matchesPreference(read(r, 'name'), read(r, 'value')),
    message: 'preference.write requires a value matching its preference name.',
  },
  'auth.authorize': {
    keys: ['challenge'],
    fields: (r) => isAuthChallenge(read(r, 'challenge')),
    message: 'auth.authorize requires a valid provider and absolute authorization URLs.',
  },
  'external.open': {
    keys: ['url'],
    fields: (r) => isAbsoluteUrl(read(r, 'url')),
    message: 'external.open requires an absolute URL.',
  },
  'dialog.confirm': {
    keys: ['title', 'message'],
    fields: (r) => isNonEmptyText(read(r, 'title')) && isNonEmptyText(read(r, 'message')),
    message: 'dialog.confirm requires a non-empty title and message.',
  },
  'dialog.alert': {
    keys: ['title', 'message', 'kind'],
    fields: (r) =>
      isNonEmptyText(read(r, 'title')) &&
      isNonEmptyText(read(r, 'message')) &&
      isOneOf(read(r, 'kind'), ['info', 'warning', 'error'] as const),
    message: 'dialog.alert requires a non-empty title, message, and valid kind.',
  },
  'app.info': noPayload('app.info'),
  'app.shortcuts': noPayload('app.shortcuts'),
  'accessibility.read': noPayload('accessibility.read'),
  'accessibility.request': noPayload('accessibility.request'),
  'update.check': noPayload('update.check'),
  'update.install': {
    keys: ['update'],
    fields: (r) => isHostUpdate(read(r, 'update')),
    message: 'update.install requires valid update metadata.',
  },
  'file.save-image': {
    keys: ['dataUrl', 'suggestedName'],
    fields: (r) => isImageDataUrl(read(r, 'dataUrl')) && isNonEmptyText(read(r, 'suggestedName')),
    message: 'file.save-image requires an image data URL and suggested file name.',
  },
};

export function isHostCapability(value: unknown): value is HostCapability {
  return isOneOf(value, HOST_CAPABILITIES);
}

export function validateHostRequest(request: unknown): string | null {
  const type = isRecord(request) ? read(request, 'type') : undefined;
  if (!isRecord(request) || !isHostCapability(type)) {
    return 'Host request is missing a known capability type.';
  }
  const rule = REQUEST_RULES[type];
  const ok = hasOnlyKeys(request, ['type', ...rule.keys]) && rule.fields(request);
  return ok ? null : rule.message;
}

type ReplyRule = readonly [(value: unknown, request: Rec) => boolean, (request: Rec) => string];

const mustBeUndefined: ReplyRule = [(v) => v === undefined, () => 'must return undefined on success.'];
const mustBeBoolean: ReplyRule = [(v) => typeof v === 'boolean', () => 'returned a non-boolean value.'];

const REPLY_RULES: Readonly<Record<HostCapability, ReplyRule>> = {
  'storage.read': [(v) => v === null || typeof v === 'string', () => 'returned a non-string storage value.'],
  'source.read': [(v) => v === null || isHostClipboardSnapshot(v), () => 'returned an invalid source snapshot.'],
  'preference.read': [
    (v, r) => v === null || matchesPreference(read(r, 'name'), v),
    (r) => `returned a value that does not match preference ${String(read(r, 'name'))}.`,
  ],
  'auth.authorize': [isAuthProof, () => 'returned an invalid authentication proof.'],
  'dialog.confirm': mustBeBoolean,
  'accessibility.read': mustBeBoolean,
  'accessibility.request': mustBeBoolean,
  'file.save-image': mustBeBoolean,
  'app.info': [isAppInfo, () => 'returned invalid application metadata.'],
  'app.shortcuts': [isShortcutBindings, () => 'returned invalid shortcut metadata.'],
  'update.check': [(v) => v === null || isHostUpdate(v), () => 'returned invalid update metadata.'],
  'output.target': [(v) => v === null || isPasteTarget(v), () => 'returned an invalid paste target.'],
  'storage.write': mustBeUndefined,
  'storage.remove': mustBeUndefined,
  'storage.flush': mustBeUndefined,
  'source.selection-capture-ack': mustBeUndefined,
  'output.commit': mustBeUndefined,
  'window.perform': mustBeUndefined,
  'tray.feedback': mustBeUndefined,
  'preference.write': mustBeUndefined,
  'external.open': mustBeUndefined,
  'dialog.alert': mustBeUndefined,
  'update.install': mustBeUndefined,
};

/** For a request that passed validateHostRequest: the fragment naming what is wrong with its success value. */
export function validateSuccessfulReply(request: unknown, value: unknown): string | null {
  if (!isRecord(request)) return null;
  const type = read(request, 'type');
  if (!isHostCapability(type)) return null;
  const [accepts, message] = REPLY_RULES[type];
  return accepts(value, request) ? null : message(request);
}

type EventRule = readonly [readonly string[], (event: Rec) => boolean, string];

const emptyEvent = (type: HostEventType): EventRule => [[], () => true, `Host event ${type} contains an invalid payload.`];

const EVENT_RULES: Readonly<Record<HostEventType, EventRule>> = {
  'host.connected': emptyEvent('host.connected'),
  'host.disposing': emptyEvent('host.disposing'),
  'host.disposed': emptyEvent('host.disposed'),
  'source.changed': [
    ['snapshot'],
    (e) => has(e, 'snapshot') && (read(e, 'snapshot') === null || isHostClipboardSnapshot(read(e, 'snapshot'))),
    'Host event source.changed contains an invalid snapshot.',
  ],
  'source.selection-captured': [
    ['snapshot'],
    (e) => {
      const snapshot = read(e, 'snapshot');
      if (!isHostClipboardSnapshot(snapshot) || !isRecord(snapshot)) return false;
      const metadata = read(snapshot, 'metadata');
      return isRecord(metadata) && read(metadata, 'origin') === 'selection';
    },
    'Host event source.selection-captured contains an invalid snapshot.',
  ],
  'source.selection-capture-error': [
    ['message'],
    (e) => isNonEmptyText(read(e, 'message')),
    'Host event source.selection-capture-error requires a non-empty message.',
  ],
  'source.permission-error': emptyEvent('source.permission-error'),
  'output.paste-error': [
    ['message'],
    (e) => isNonEmptyText(read(e, 'message')),
    'Host event output.paste-error requires a non-empty message.',
  ],
  'window.focus-changed': [
    ['focused'],
    (e) => typeof read(e, 'focused') === 'boolean',
    'Host event window.focus-changed requires a boolean focused value.',
  ],
  'deep-link.received': [
    ['url'],
    (e) => isAbsoluteUrl(read(e, 'url')),
    'Host event deep-link.received requires an absolute URL.',
  ],
  'update.status': [
    ['status', 'message'],
    (e) =>
      isOneOf(read(e, 'status'), ['checking', 'available', 'installing', 'current', 'failed'] as const) &&
      isOptional(e, 'message', (m) => typeof m === 'string'),
    'Host event update.status contains an invalid status payload.',
  ],
};

export function validateHostEvent(event: unknown): string | null {
  const type = isRecord(event) ? read(event, 'type') : undefined;
  if (!isRecord(event) || !isOneOf(type, HOST_EVENT_TYPES)) {
    return 'Host adapter emitted an event with an unknown type.';
  }
  if (!isSafePositiveInteger(read(event, 'sequence'))) {
    return `Host event ${type} requires a positive safe-integer sequence.`;
  }
  const [keys, fields, message] = EVENT_RULES[type];
  return hasOnlyKeys(event, ['type', 'sequence', ...keys]) && fields(event) ? null : message;
}

export function isHostResult(value: unknown): value is HostResult<unknown> {
  if (!isRecord(value)) return false;
  const ok = read(value, 'ok');
  if (ok === true) return has(value, 'value');
  if (ok !== false) return false;
  const error = read(value, 'error');
  return (
    isRecord(error) &&
    isOneOf(read(error, 'code'), HOST_FAILURE_CODES) &&
    isNonEmptyText(read(error, 'message')) &&
    typeof read(error, 'retryable') === 'boolean'
  );
}
