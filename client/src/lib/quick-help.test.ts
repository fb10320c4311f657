import { describe, expect, it } from 'vitest';
import { buildQuickHelpModel, formatHelpShortcut } from './quick-help';

describe('formatHelpShortcut', () => {
  it.each([
    { text: 'alt+v', mac: false, shown: 'Alt+V' },
    { text: 'alt+s', mac: false, shown: 'Alt+S' },
    { text: 'Ctrl+Shift+Tab', mac: false, shown: 'Ctrl+Shift+Tab' },
    { text: 'control+enter', mac: false, shown: 'Ctrl+Enter' },
    { text: 'Shift+Enter', mac: true, shown: '⇧↵' },
    { text: 'cmd+shift+v', mac: true, shown: '⌘⇧V' },
    { text: 'MacCtrl+Tab', mac: true, shown: '⌃Tab' },
    { text: 'meta+alt+k', mac: true, shown: '⌘⌥K' },
  ])('$text on mac=$mac reads $shown', ({ text, mac, shown }) => {
    expect(formatHelpShortcut(text, mac)).toBe(shown);
  });
});

describe('buildQuickHelpModel', () => {
  const translate = (key: string) => `<${key}>`;

  it('lists the bound shortcuts of the Linux desktop host', () => {
    const model = buildQuickHelpModel({ open: 'alt+v', captureSelection: 'alt+s' }, { desktop: true, mac: false, translate });
    expect(model).toEqual({
      title: '<quickHelp.title>',
      descriptions: ['<quickHelp.smartPaste>', '<quickHelp.notes>', '<quickHelp.useNoteDesktop>', '<quickHelp.actionsHint>'],
      shortcuts: [
        { label: '<quickHelp.open>', keys: 'Alt+V' },
        { label: '<quickHelp.captureSelection>', keys: 'Alt+S' },
        { label: '<quickHelp.navigate>', keys: 'Tab / Shift+Tab' },
        { label: '<quickHelp.switchViews>', keys: 'Ctrl+Tab / Ctrl+Shift+Tab' },
        { label: '<quickHelp.useItem>', keys: 'Enter' },
        { label: '<quickHelp.itemActions>', keys: 'Shift+Enter' },
      ],
      selectionHint: '<quickHelp.selectionHint>',
    });
  });

  it('outside the desktop: the toolbar text, no capture row, clicking views, no selection hint', () => {
    const model = buildQuickHelpModel({ open: null, captureSelection: 'alt+s' }, { desktop: false, mac: false, translate });
    expect(model.shortcuts.map((row) => row.keys)).toEqual([
      '<quickHelp.browserToolbar>',
      'Tab / Shift+Tab',
      '<quickHelp.clickViews>',
      'Enter',
      'Shift+Enter',
    ]);
    expect(model.descriptions[2]).toBe('<quickHelp.useNoteExtension>');
    expect('selectionHint' in model).toBe(false);
  });

  it('a desktop without a capture binding has no capture row', () => {
    const model = buildQuickHelpModel({ open: 'alt+v', captureSelection: null }, { desktop: true, mac: true, translate });
    expect(model.shortcuts.map((row) => row.label)).not.toContain('<quickHelp.captureSelection>');
    expect(model.shortcuts.at(-1)).toEqual({ label: '<quickHelp.itemActions>', keys: '⇧↵' });
  });
});
