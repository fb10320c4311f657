// The quick help model behind the title bar's help button: what the app is
// for and the keys it answers to, with the shortcuts the host really binds.
import { setQuickHelpModel, type HostShortcutBindings, type QuickHelpModel, type QuickHelpShortcut } from '@snipdock/client-app';
import { t } from '../i18n';
import { LANGUAGE_CHANGED_EVENT } from '../settings/settings-side-effects';
import { requestSnipDockRuntimeHostOrThrow } from '../hosts/runtime-host';
import { getRuntimePlatformKind, isMacOS } from './platform';

const MAC_SYMBOLS: Record<string, string> = {
  ctrl: '⌃',
  control: '⌃',
  macctrl: '⌃',
  alt: '⌥',
  shift: '⇧',
  cmd: '⌘',
  command: '⌘',
  meta: '⌘',
  enter: '↵',
  tab: 'Tab',
};

const KEY_NAMES: Record<string, string> = {
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Alt',
  shift: 'Shift',
  enter: 'Enter',
  tab: 'Tab',
};

export function formatHelpShortcut(shortcut: string, mac: boolean): string {
  const table = mac ? MAC_SYMBOLS : KEY_NAMES;
  return shortcut
    .split('+')
    .map((part) => table[part.toLowerCase()] ?? part.toUpperCase())
    .join(mac ? '' : '+');
}

export interface QuickHelpContext {
  readonly desktop: boolean;
  readonly mac: boolean;
  readonly translate: (key: string) => string;
}

export function buildQuickHelpModel(bindings: HostShortcutBindings, context: QuickHelpContext): QuickHelpModel {
  const { desktop, mac, translate } = context;
  const keys = (...texts: string[]) => texts.map((text) => formatHelpShortcut(text, mac)).join(' / ');
  const shortcuts: QuickHelpShortcut[] = [
    { label: translate('quickHelp.open'), keys: bindings.open ? keys(bindings.open) : translate('quickHelp.browserToolbar') },
  ];
  if (desktop && bindings.captureSelection) {
    shortcuts.push({ label: translate('quickHelp.captureSelection'), keys: keys(bindings.captureSelection) });
  }
  shortcuts.push(
    { label: translate('quickHelp.navigate'), keys: keys('Tab', 'Shift+Tab') },
    { label: translate('quickHelp.switchViews'), keys: desktop ? keys('Ctrl+Tab', 'Ctrl+Shift+Tab') : translate('quickHelp.clickViews') },
    { label: translate('quickHelp.useItem'), keys: keys('Enter') },
    { label: translate('quickHelp.itemActions'), keys: keys('Shift+Enter') },
  );
  return {
    title: translate('quickHelp.title'),
    descriptions: [
      translate('quickHelp.smartPaste'),
      translate('quickHelp.notes'),
      translate(desktop ? 'quickHelp.useNoteDesktop' : 'quickHelp.useNoteExtension'),
      translate('quickHelp.actionsHint'),
    ],
    shortcuts,
    ...(desktop ? { selectionHint: translate('quickHelp.selectionHint') } : {}),
  };
}

let removeLanguageListener: (() => void) | null = null;

export async function initializeQuickHelp(): Promise<void> {
  cleanupQuickHelp();
  const bindings = await requestSnipDockRuntimeHostOrThrow({ type: 'app.shortcuts' });
  const show = () =>
    setQuickHelpModel(buildQuickHelpModel(bindings, { desktop: getRuntimePlatformKind() === 'desktop', mac: isMacOS(), translate: (key) => t(key) }));
  show();
  window.addEventListener(LANGUAGE_CHANGED_EVENT, show);
  removeLanguageListener = () => window.removeEventListener(LANGUAGE_CHANGED_EVENT, show);
}

export function cleanupQuickHelp(): void {
  removeLanguageListener?.();
  removeLanguageListener = null;
  setQuickHelpModel(null);
}
