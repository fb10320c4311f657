// The static element tree of the whole interface. It is rendered once per
// mount; after that, modules find their elements by id and change them in place,
// so every id, class and data attribute here is part of the client's contract.
// Texts carry their translation keys; the English defaults are what the user
// sees until the translator has run.
import * as React from 'react';
import { Button, Input, Label, NativeSelect, Textarea } from '@snipdock/ui';
import type { SnipDockPresentationProfile } from './protocol';
import { QuickHelp } from './quick-help';
import {
  ArcGlyph,
  BrandGlyph,
  CloseGlyph,
  GearGlyph,
  MacCloseGlyph,
  MacMaximizeGlyph,
  MacMinimizeGlyph,
  MaximizeGlyph,
  MinimizeGlyph,
  PlusGlyph,
  SendGlyph,
} from './shell-glyphs';
import { AUTH_UNLOCK_TEMPLATE_HTML } from './auth-unlock-template';

export interface SnipDockShellProps {
  readonly profile: SnipDockPresentationProfile;
}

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

function TitleBar({ profile }: SnipDockShellProps) {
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

interface CheckboxSettingProps {
  readonly id: string;
  readonly textKey: string;
  readonly text: string;
  readonly describedBy?: string;
  readonly children?: React.ReactNode;
}

function CheckboxSetting({ id, textKey, text, describedBy, children }: CheckboxSettingProps) {
  return (
    <div className="settings-group" data-desktop-only="">
      <Label unstyled htmlFor={id}>
        <span data-i18n={textKey}>{text}</span>
        <Input unstyled type="checkbox" id={id} name={id} aria-describedby={describedBy} />
      </Label>
      {children}
    </div>
  );
}

function SettingsView() {
  return (
    <div id="settings-view" className="view-container">
      <div className="container">
        <form id="settingsForm" autoComplete="off">
          <h3 className="settings-section-title" data-i18n="settings.appearance">
            Appearance
          </h3>
          <div className="settings-group">
            <Label unstyled htmlFor="language">
              <span data-i18n="settings.language.label">Language</span>
              <NativeSelect unstyled id="language" name="language" defaultValue="en">
                <option value="en" data-i18n="settings.language.en">
                  English
                </option>
                <option value="es" data-i18n="settings.language.es">
                  Spanish
                </option>
                <option value="pt" data-i18n="settings.language.pt">
                  Portuguese
                </option>
              </NativeSelect>
            </Label>
          </div>
          <div className="settings-group">
            <Label unstyled htmlFor="theme-preference">
              <span data-i18n="settings.theme.label">Theme</span>
              <NativeSelect unstyled id="theme-preference" name="theme-preference" defaultValue="system">
                <option value="system" data-i18n="settings.theme.system">
                  System
                </option>
                <option value="light" data-i18n="settings.theme.light">
                  Light
                </option>
                <option value="dark" data-i18n="settings.theme.dark">
                  Dark
                </option>
              </NativeSelect>
            </Label>
          </div>
          <CheckboxSetting id="transparent-background" textKey="settings.transparentBackground" text="Transparent background" />
          <h3 className="settings-section-title" data-i18n="settings.system">
            System
          </h3>
          <CheckboxSetting id="hide-on-select" textKey="settings.hideOnSelect" text="Hide on trigger" />
          <CheckboxSetting
            id="auto-paste-on-select"
            textKey="settings.autoPasteOnSelect"
            text="Paste on trigger"
            describedBy="auto-paste-description"
          >
            <p className="settings-description">
              <span id="auto-paste-description" data-i18n="settings.autoPasteDescription">
                Requires hide on trigger. May need extra OS permissions.
              </span>
            </p>
          </CheckboxSetting>
          <div className="settings-group">
            <Label unstyled htmlFor="polling-interval">
              <span data-i18n="settings.pollingInterval">Polling interval (ms)</span>
              <Input unstyled type="number" id="polling-interval" name="polling-interval" min={500} max={50000} step={100} />
            </Label>
          </div>
          <CheckboxSetting id="autostart" textKey="settings.autostart" text="Start on system boot" />
          <CheckboxSetting
            id="automatic-updates"
            textKey="settings.automaticUpdates"
            text="Automatic updates"
            describedBy="automatic-updates-description"
          >
            <p id="automatic-updates-description" className="settings-description" data-i18n="settings.automaticUpdatesDescription">
              Download and install updates in the background.
            </p>
          </CheckboxSetting>
          <CheckboxSetting id="stay-on-top" textKey="settings.stayOnTop" text="Stay on top" />
          <h3 className="settings-section-title" data-i18n="navigation.account">
            Account
          </h3>
          <div id="sign-in-group" className="settings-group" hidden>
            <Label unstyled>
              <span data-i18n="settings.account.syncRequiresSignIn">Sync requires sign in</span>
            </Label>
            <Button unstyled type="button" id="cloud-sync-login-btn" className="btn btn-text" data-i18n="settings.account.signIn">
              Sign in
            </Button>
          </div>
          <div id="sign-out-group" className="settings-group settings-account-summary" hidden>
            <div className="settings-account-header">
              <Label unstyled>
                <span data-i18n="settings.account.signedInAs">Signed in as</span>
              </Label>
              <p id="settings-account-email" />
              <Button unstyled type="button" id="settings-logout-btn" className="btn btn-text" data-i18n="settings.account.signOut">
                Sign out
              </Button>
            </div>
            <dl className="settings-account-details">
              <dt data-i18n="settings.account.memberSince">Member since</dt>
              <dd id="settings-account-member-since" />
            </dl>
            <p id="settings-account-action-status" className="settings-description" role="status" />
          </div>
        </form>
        <div className="settings-footer">
          <div className="settings-footer-links">
            <a id="footer-version-link" href="#">
              <span data-i18n="settings.version">Version:</span> <span id="app-version-settings" />
            </a>
            <span aria-hidden="true">·</span>
            <a id="footer-support-link" href="#" data-i18n="settings.support">
              Support
            </a>
          </div>
          <div id="footer-updater-group" className="footer-updater-group" role="status" aria-live="polite" hidden>
            <span id="footer-updater-status" />
          </div>
        </div>
      </div>
    </div>
  );
}

function QuickPromptDock() {
  return (
    <div id="quick-prompt-container" className="current-clipboard-dock">
      <section
        id="quick-prompt-preview"
        className="current-clipboard-preview"
        aria-live="polite"
        aria-atomic="true"
        data-i18n-aria="quickPrompt.previewLabel"
        aria-label="Current clipboard"
      >
        <div id="quick-prompt-preview-content" className="current-clipboard-preview-content" />
      </section>
      <form id="quick-prompt-form" className="current-clipboard-form" autoComplete="off">
        <Textarea
          unstyled
          id="quick-prompt-input"
          name="prompt"
          className="quick-prompt-input"
          rows={1}
          maxLength={2000}
          defaultValue=""
          data-i18n-placeholder="quickPrompt.placeholder"
          placeholder="Rewrite, summarize, fix..."
          data-i18n-aria="quickPrompt.placeholder"
          aria-label="Rewrite, summarize, fix..."
        />
        <Button
          unstyled
          type="submit"
          id="quick-prompt-submit"
          className="current-clipboard-submit quick-prompt-submit"
          disabled
          data-i18n-title="quickPrompt.submit"
          title="Run Smart Paste"
          data-i18n-aria="quickPrompt.submit"
          aria-label="Run Smart Paste"
        >
          <SendGlyph className="icon-send" />
          <ArcGlyph className="icon-loading" />
        </Button>
      </form>
    </div>
  );
}

function QuickAddDock() {
  return (
    <div id="quick-add-container" className="current-clipboard-dock">
      <section
        id="quick-add-preview"
        className="current-clipboard-preview is-empty"
        aria-live="polite"
        aria-atomic="true"
        data-i18n-aria="quickAdd.previewLabel"
        aria-label="Current clipboard"
      >
        <div id="quick-add-preview-content" className="current-clipboard-preview-content">
          <p className="current-clipboard-preview-text" data-i18n="quickAdd.previewEmpty">
            Copy something first, then add it to Quick Notes.
          </p>
        </div>
      </section>
      <div id="quick-add-status" className="quick-add-status" role="alert" hidden />
      <form id="quick-add-form" className="quick-add-form">
        <Button
          unstyled
          type="submit"
          id="quick-add-submit"
          className="btn btn-primary quick-add-submit"
          disabled
          data-i18n-title="quickAdd.submit"
          title="Add current clipboard as a note"
          data-i18n-aria="quickAdd.submit"
          aria-label="Add current clipboard as a note"
        >
          <span id="quick-add-submit-label" data-i18n="quickAdd.addHint">
            Save the current clipboard to Quick Notes
          </span>
          <PlusGlyph />
        </Button>
      </form>
    </div>
  );
}

function AppArea() {
  return (
    <div id="app" data-i18n-aria="notes.mainAria" aria-label="Quick Notes workspace" data-view="prompts">
      <div className="app-scroll">
        <div className="app-inner">
          <div
            id="search-results-announcement"
            className="visually-hidden"
            role="status"
            aria-live="polite"
            aria-atomic="true"
          />
          <div id="notes-view" className="view-container">
            <div id="content-container">
              <div id="notes-content" className="container" />
            </div>
          </div>
          <div id="prompts-view" className="view-container">
            <div id="prompts-content" className="container" />
          </div>
          <SettingsView />
        </div>
      </div>
      <div className="app-dock">
        <div className="app-dock-inner">
          <QuickPromptDock />
          <QuickAddDock />
        </div>
      </div>
    </div>
  );
}

function CloseButton({ id, labelKey, label }: { id: string; labelKey: string; label: string }) {
  return (
    <Button unstyled type="button" id={id} className="close" data-i18n-aria={labelKey} aria-label={label}>
      ×
    </Button>
  );
}

function Dialogs() {
  return (
    <>
      <dialog id="account-modal" className="modal" aria-labelledby="account-modal-title">
        <div className="modal-content">
          <div className="modal-header account-modal-header">
            <div className="modal-header-row">
              <h2 id="account-modal-title">
                <span id="account-modal-title-text" data-i18n="account.title">
                  Manage account
                </span>
              </h2>
              <CloseButton id="account-close-btn" labelKey="account.closeDialog" label="Close account dialog" />
            </div>
          </div>
          <div id="account-modal-content" />
        </div>
      </dialog>
      {/* Template content must live in the template's document fragment, which only markup parsing fills. */}
      <template id="auth-unlock-template" dangerouslySetInnerHTML={{ __html: AUTH_UNLOCK_TEMPLATE_HTML }} />
      <dialog id="entry-actions-modal" className="modal" aria-labelledby="entry-actions-modal-title">
        <div className="modal-content entry-actions-modal-content">
          <h2 id="entry-actions-modal-title" className="visually-hidden" data-i18n="dialogs.entryActions">
            Note actions
          </h2>
          <div id="entry-actions-modal-content" className="entry-actions-list" />
        </div>
      </dialog>
      <dialog
        id="note-modal"
        className="modal"
        aria-labelledby="note-modal-title"
        aria-describedby="note-modal-description"
        data-mode="add"
      >
        <div className="modal-content">
          <div className="modal-header">
            <h2 id="note-modal-title" data-i18n="noteForm.addTitle">
              Add note
            </h2>
            <p id="note-modal-description" className="modal-description" data-i18n="noteForm.addDescription">
              Keep a thought, task, or useful piece of context close by.
            </p>
            <CloseButton id="note-modal-close-btn" labelKey="noteForm.close" label="Close note dialog" />
          </div>
          <form id="note-form" className="modal-form" autoComplete="off">
            <Input unstyled type="hidden" id="note-id" name="note-id" defaultValue="" />
            <Label unstyled htmlFor="note-content" data-i18n="noteForm.content">
              Note
            </Label>
            <Textarea
              unstyled
              id="note-content"
              name="content"
              data-i18n-placeholder="noteForm.contentPlaceholder"
              placeholder="Write a note..."
              rows={6}
              required
              maxLength={10000}
            />
            <Button unstyled type="submit" id="note-submit-btn" className="btn btn-primary" data-i18n="noteForm.addButton">
              Add note
            </Button>
          </form>
        </div>
      </dialog>
      <dialog
        id="prompt-modal"
        className="modal"
        aria-labelledby="prompt-modal-title"
        aria-describedby="prompt-modal-description"
        data-mode="add"
      >
        <div className="modal-content">
          <div className="modal-header">
            <h2 id="prompt-modal-title" data-i18n="promptForm.addTitle">
              Add prompt
            </h2>
            <p id="prompt-modal-description" className="modal-description" data-i18n="promptForm.addDescription">
              Create a reusable prompt to transform clipboard content.
            </p>
            <CloseButton id="prompt-modal-close-btn" labelKey="dialogs.closePrompt" label="Close prompt dialog" />
          </div>
          <form id="promptForm" className="modal-form" autoComplete="off">
            <Input unstyled type="hidden" id="prompt-id" name="prompt-id" defaultValue="" />
            <Label unstyled htmlFor="prompt-description" data-i18n="promptForm.description">
              Description
            </Label>
            <Input
              unstyled
              type="text"
              id="prompt-description"
              name="description"
              data-i18n-placeholder="promptForm.descriptionPlaceholder"
              placeholder="Brief description of this prompt"
              required
              minLength={3}
              maxLength={100}
            />
            <Label unstyled htmlFor="prompt-content" data-i18n="promptForm.content">
              Prompt content
            </Label>
            <Textarea
              unstyled
              id="prompt-content"
              name="content"
              data-i18n-placeholder="promptForm.contentPlaceholder"
              placeholder="Enter your prompt here..."
              rows={4}
              required
              minLength={3}
              maxLength={2000}
            />
            <Button unstyled type="submit" id="prompt-save-btn" className="btn btn-primary" data-i18n="promptForm.addButton">
              Add prompt
            </Button>
          </form>
        </div>
      </dialog>
    </>
  );
}

export function SnipDockShell({ profile }: SnipDockShellProps) {
  return (
    <>
      <div id="loading-overlay" role="status" aria-live="polite" aria-label="Loading SnipDock">
        <div className="loading-content">
          <BrandGlyph size={48} className="loading-icon loading-pulse" />
          <p id="loading-title">SnipDock</p>
        </div>
      </div>
      <main>
        <TitleBar profile={profile} />
        <AppArea />
      </main>
      <Dialogs />
    </>
  );
}
