// Names and values shared across the client: views, row actions, themes, the
// ids of the settings controls, and the settings' defaults and limits.

export const Views = Object.freeze({
  NOTES: 'notes',
  PROMPTS: 'prompts',
  SETTINGS: 'settings',
} as const);
export type ViewName = (typeof Views)[keyof typeof Views];

export const Actions = Object.freeze({
  WRITE_TO_CLIPBOARD: 'write-to-clipboard',
  TOGGLE_ENTRY_DIALOG: 'toggle-entry-dialog',
  ADD_NOTE: 'add-note',
  EDIT_NOTE: 'edit-note',
  COPY_TO_CLIPBOARD_ONLY: 'copy-to-clipboard-only',
  DELETE_NOTE: 'delete-note',
  SAVE_IMAGE_AS_FILE: 'save-image-as-file',
  EXECUTE_PROMPT: 'execute-prompt',
  ADD_PROMPT: 'add-prompt',
  EDIT_PROMPT: 'edit-prompt',
  DELETE_PROMPT: 'delete-prompt',
  IMPORT_DEFAULT_PROMPTS: 'import-default-prompts',
} as const);

export const Theme = Object.freeze({
  SYSTEM: 'system',
  LIGHT: 'light',
  DARK: 'dark',
} as const);
export type ThemeValue = (typeof Theme)[keyof typeof Theme];

export const SettingTypes = Object.freeze({
  AUTOSTART: 'autostart',
  AUTOMATIC_UPDATES: 'automatic-updates',
  POLLING_INTERVAL: 'polling-interval',
  HIDE_ON_SELECT: 'hide-on-select',
  AUTO_PASTE_ON_SELECT: 'auto-paste-on-select',
  STAY_ON_TOP: 'stay-on-top',
  THEME_PREFERENCE: 'theme-preference',
  TRANSPARENT_BACKGROUND: 'transparent-background',
} as const);

export const Defaults = Object.freeze({
  POLLING_INTERVAL: 2000,
  HIDE_ON_SELECT: true,
  AUTO_PASTE_ON_SELECT: true,
  STAY_ON_TOP: true,
  THEME_PREFERENCE: Theme.SYSTEM as ThemeValue,
  TRANSPARENT_BACKGROUND: false,
  AUTOMATIC_UPDATES: true,
} as const);

export const Constraints = Object.freeze({
  MIN_POLLING_INTERVAL: 500,
  MAX_POLLING_INTERVAL: 50000,
} as const);
