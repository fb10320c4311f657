// The settings view: the settings form, the account block and the footer with
// version, support link and updater status. Settings that only a desktop shell
// can apply carry data-desktop-only.
import * as React from 'react';
import { Button, Input, Label, NativeSelect } from '@snipdock/ui';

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

export function SettingsView() {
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
