// The title bar: window controls, the two view tabs, quick help and settings.
// The whole bar is the window's drag region; its controls opt out by being controls.
import * as React from 'react';
import { Button } from '@snipdock/ui';
import type { SnipDockPresentationProfile } from '../protocol';
import { QuickHelp } from '../quick-help';
import {
  CloseGlyph,
  GearGlyph,
  MacCloseGlyph,
  MacMaximizeGlyph,
  MacMinimizeGlyph,
  MaximizeGlyph,
  MinimizeGlyph,
} from './glyphs';

interface WindowControlProps {
  readonly id: string;
  readonly action: 'close' | 'minimize' | 'maximize';
  readonly titleKey: string;
  readonly title: string;
  readonly labelKey: string;
  readonly label: string;
  readonly disabled: boolean;
  readonly macGlyph: React.ReactNode;
  readonly glyph: React.ReactNode;
}

function WindowControl(props: WindowControlProps) {
  return (
    <Button
      unstyled
      type="button"
      id={props.id}
      className="titlebar"
      data-window-action={props.action}
      tabIndex={-1}
      disabled={props.disabled}
      data-i18n-title={props.titleKey}
      title={props.title}
      data-i18n-aria={props.labelKey}
      aria-label={props.label}
    >
      <span className="titlebar-icon titlebar-glyph-macos">{props.macGlyph}</span>
      <span className="titlebar-icon titlebar-glyph-default">{props.glyph}</span>
    </Button>
  );
}

const WINDOW_CONTROLS: readonly Omit<WindowControlProps, 'disabled'>[] = [
  {
    id: 'titlebar-close',
    action: 'close',
    titleKey: 'window.close',
    title: 'Close window',
    labelKey: 'window.closeApp',
    label: 'Close application',
    macGlyph: <MacCloseGlyph />,
    glyph: <CloseGlyph />,
  },
  {
    id: 'titlebar-minimize',
    action: 'minimize',
    titleKey: 'window.minimize',
    title: 'Minimize window',
    labelKey: 'window.minimize',
    label: 'Minimize window',
    macGlyph: <MacMinimizeGlyph />,
    glyph: <MinimizeGlyph />,
  },
  {
    id: 'titlebar-maximize',
    action: 'maximize',
    titleKey: 'window.maximize',
    title: 'Maximize or restore window',
    labelKey: 'window.maximize',
    label: 'Maximize or restore window',
    macGlyph: <MacMaximizeGlyph />,
    glyph: <MaximizeGlyph />,
  },
];

export function TitleBar({ profile }: { readonly profile: SnipDockPresentationProfile }) {
  const controlsHidden = profile.windowControls === 'hidden-reserve-space';
  return (
    <header id="titlebar" className="desktop-toolbar" data-window-drag-region="">
      <div className="titlebar-window-controls" aria-hidden={controlsHidden ? true : undefined}>
        {WINDOW_CONTROLS.map((control) => (
          <WindowControl key={control.id} {...control} disabled={controlsHidden} />
        ))}
      </div>
      <div className="titlebar-tabs">
        <Button
          unstyled
          type="button"
          id="titlebar-prompts"
          className="titlebar titlebar-tab"
          data-view="prompts"
          tabIndex={0}
          data-i18n-aria="navigation.showPrompts"
          aria-label="Show Smart Paste"
        >
          <span data-i18n="navigation.prompts">Smart Paste</span>
        </Button>
        <Button
          unstyled
          type="button"
          id="titlebar-notes"
          className="titlebar titlebar-tab"
          data-view="notes"
          tabIndex={0}
          data-i18n-aria="navigation.showNotes"
          aria-label="Show Quick Notes"
        >
          <span data-i18n="navigation.notes">Quick Notes</span>
        </Button>
      </div>
      <div className="titlebar-aux">
        <QuickHelp />
        <Button
          unstyled
          type="button"
          id="titlebar-settings"
          className="titlebar titlebar-icon-button"
          data-view="settings"
          tabIndex={0}
          data-i18n-aria="navigation.openSettings"
          aria-label="Open settings"
          data-i18n-title="navigation.openSettings"
          title="Open settings"
        >
          <span className="titlebar-icon">
            <GearGlyph />
          </span>
          <span className="visually-hidden" data-i18n="navigation.settings">
            Settings
          </span>
        </Button>
      </div>
    </header>
  );
}
