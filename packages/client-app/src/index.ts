export type * from './protocol';
export { defineSnipDockHostFactory, instantiateSnipDockHost, type SnipDockHostFactory } from './factory';
export { mountSnipDock, type MountSnipDockInput } from './mount';
export { setQuickHelpModel, type QuickHelpModel, type QuickHelpShortcut } from './quick-help';
export { SnipDockShell } from './app-shell';
export { hostFailure, hostSuccess } from './results';
export {
  isHostClipboardSnapshot,
  isHostResult,
  isRecord,
  isSnipDockPresentationProfile,
  validateHostEvent,
  validateHostRequest,
  validateSuccessfulReply,
} from './factory-validation';
