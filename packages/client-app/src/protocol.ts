// The contract between the web client and whatever hosts it. Type-only: the
// runtime checks live in factory-validation, the builders in results.

export type HostFailureCode =
  | 'unsupported'
  | 'permission-denied'
  | 'cancelled'
  | 'not-configured'
  | 'invalid-input'
  | 'unavailable'
  | 'conflict'
  | 'disposed'
  | 'contract-violation'
  | 'internal';

export interface HostFailure {
  readonly code: HostFailureCode;
  readonly message: string;
  readonly retryable: boolean;
}

export type HostResult<T> =
  | { readonly ok: true; readonly value: T }
  | { readonly ok: false; readonly error: HostFailure };

export interface SnipDockPresentationProfile {
  readonly windowControls: 'shown' | 'hidden-reserve-space';
}

export interface HostClipboardMetadata {
  readonly mimeType?: string;
  readonly width?: number;
  readonly height?: number;
  readonly origin?: 'selection' | 'clipboard';
  readonly originalContent?: string;
  readonly isThumbnail?: boolean;
  readonly thumbnailSize?: number;
  readonly originalSize?: number;
}

export interface HostClipboardSnapshot {
  readonly contentType: 'text' | 'image';
  readonly content: string;
  readonly metadata?: HostClipboardMetadata;
}

/**
 * The application a paste may go into, as the host named it when asked: an
 * answer is pasted only there, and only while it still has the focus.
 */
export interface HostPasteTarget {
  readonly windowId: number;
  readonly processId: number;
}

export type HostStorageDurability = 'eventual' | 'immediate';
export type HostOutputMode = 'copy' | 'copy-and-paste' | 'insert';
export type HostWindowAction = 'show' | 'hide' | 'close' | 'exit' | 'minimize' | 'maximize';
export type HostPreferenceName = 'autostart' | 'stayOnTop' | 'pollingInterval' | 'automaticUpdates';
export type HostPreferenceValue = number | boolean;
export type HostDialogKind = 'info' | 'warning' | 'error';

export interface HostAuthChallenge {
  readonly provider: 'google' | 'apple';
  readonly authorizationUrl: string;
  readonly callbackUrl: string;
}

export type HostAuthProof =
  | { readonly kind: 'callback-url'; readonly url: string }
  | { readonly kind: 'id-token'; readonly token: string }
  | { readonly kind: 'pending' };

export interface HostUpdate {
  readonly version: string;
  readonly currentVersion: string;
}

export interface HostShortcutBindings {
  readonly open: string | null;
  readonly captureSelection: string | null;
}

export interface HostAppInfo {
  readonly version: string | null;
  readonly platform: 'macos' | 'windows' | 'linux' | 'chromium';
  readonly deviceName: string;
  readonly browser?: { readonly os?: string | null; readonly browser?: string | null };
  readonly installation?: {
    readonly executablePath: string;
    readonly isRemovableVolume: boolean;
    readonly signingAuthority: string | null;
  };
}

/** Every request with its fields and the value a successful answer carries. */
export interface HostCapabilityMap {
  'storage.read': { request: { key: string }; reply: string | null };
  'storage.write': { request: { key: string; value: string; durability: HostStorageDurability }; reply: undefined };
  'storage.remove': { request: { key: string; durability: HostStorageDurability }; reply: undefined };
  'storage.flush': { request: Record<never, never>; reply: undefined };
  /**
   * An image snapshot carries its thumbnail; `original` asks for the full-size
   * image too (`metadata.originalContent`), which a host may take longer to make.
   */
  'source.read': { request: { original?: boolean }; reply: HostClipboardSnapshot | null };
  'source.selection-capture-ack': { request: { handled: boolean }; reply: undefined };
  /** `target` only with 'copy-and-paste': the one `output.target` answered, null for none. */
  'output.commit': { request: { snapshot: HostClipboardSnapshot; mode: HostOutputMode; target?: HostPasteTarget | null }; reply: undefined };
  'output.target': { request: Record<never, never>; reply: HostPasteTarget | null };
  'window.perform': { request: { action: HostWindowAction }; reply: undefined };
  'tray.feedback': { request: Record<never, never>; reply: undefined };
  'preference.read': { request: { name: HostPreferenceName }; reply: HostPreferenceValue | null };
  'preference.write': {
    request:
      | { name: 'pollingInterval'; value: number }
      | { name: 'autostart' | 'stayOnTop' | 'automaticUpdates'; value: boolean };
    reply: undefined;
  };
  'auth.authorize': { request: { challenge: HostAuthChallenge }; reply: HostAuthProof };
  'external.open': { request: { url: string }; reply: undefined };
  'dialog.confirm': { request: { title: string; message: string }; reply: boolean };
  'dialog.alert': { request: { title: string; message: string; kind: HostDialogKind }; reply: undefined };
  'app.info': { request: Record<never, never>; reply: HostAppInfo };
  'app.shortcuts': { request: Record<never, never>; reply: HostShortcutBindings };
  'accessibility.read': { request: Record<never, never>; reply: boolean };
  'accessibility.request': { request: Record<never, never>; reply: boolean };
  'update.check': { request: Record<never, never>; reply: HostUpdate | null };
  'update.install': { request: { update: HostUpdate }; reply: undefined };
  'file.save-image': { request: { dataUrl: string; suggestedName: string }; reply: boolean };
}

export type HostCapability = keyof HostCapabilityMap;

type RequestOf<C extends HostCapability> = HostCapabilityMap[C]['request'] extends infer R
  ? R extends unknown
    ? { readonly type: C } & { readonly [K in keyof R]: R[K] }
    : never
  : never;

export type HostRequestOf<C extends HostCapability> = RequestOf<C>;
export type HostRequest = { [C in HostCapability]: RequestOf<C> }[HostCapability];
export type HostReply<C extends HostCapability> = HostCapabilityMap[C]['reply'];
/** The success value of whatever request R is. */
export type HostReplyFor<R extends HostRequest> = HostReply<R['type']>;

export interface HostRequestOptions {
  readonly signal?: AbortSignal;
}

export interface HostEventMap {
  'host.connected': Record<never, never>;
  'host.disposing': Record<never, never>;
  'host.disposed': Record<never, never>;
  'source.changed': { snapshot: HostClipboardSnapshot | null };
  'source.selection-captured': { snapshot: HostClipboardSnapshot };
  'source.selection-capture-error': { message: string };
  'source.permission-error': Record<never, never>;
  'output.paste-error': { message: string };
  'window.focus-changed': { focused: boolean };
  'deep-link.received': { url: string };
  'update.status': { status: 'checking' | 'available' | 'installing' | 'current' | 'failed'; message?: string };
}

export type HostEventType = keyof HostEventMap;
export type HostEventOf<T extends HostEventType> = { readonly type: T; readonly sequence: number } & {
  readonly [K in keyof HostEventMap[T]]: HostEventMap[T][K];
};
export type HostEvent = { [T in HostEventType]: HostEventOf<T> }[HostEventType];
export type HostEventListener = (event: HostEvent) => void;

export type HostLifecycle = 'connecting' | 'connected' | 'disposing' | 'disposed';

export interface SnipDockHost {
  readonly profile: SnipDockPresentationProfile;
  request<R extends HostRequest>(request: R, options?: HostRequestOptions): Promise<HostResult<HostReplyFor<R>>>;
  dispose(): Promise<HostResult<undefined>>;
}

export interface HostConnection {
  request(request: HostRequest, options?: HostRequestOptions): Promise<HostResult<unknown>>;
  dispose(): Promise<HostResult<undefined>>;
}

export interface HostAdapter {
  readonly profile: SnipDockPresentationProfile;
  connect(emit: HostEventListener): Promise<HostResult<HostConnection>>;
}

export interface SnipDockHostFactoryDefinition {
  readonly profile: SnipDockPresentationProfile;
  readonly createAdapter: () => HostAdapter | Promise<HostAdapter>;
}
