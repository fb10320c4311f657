// Entry point: on the desktop host, mounts the shell, pairs the durable
// shutdown with the native exit protocol and starts the client. The modules
// behind it load on demand, so the first script stays small.
import { mountSnipDock } from '@snipdock/client-app';
import { config } from './config';
import { startDesktopEntry } from './desktop-entry';
import './styles/theme.css';
import './styles/tokens.css';
import './styles/shell.css';
import './styles/window.css';
import './styles/controls.css';
import './styles/titlebar.css';
import './styles/quick-help.css';
import './styles/loading.css';
import './styles/shared-classes.css';
import './styles/list-toolbar.css';
import './styles/entries-list.css';
import './styles/docks.css';
import './styles/save-failure.css';
import './styles/modal.css';
import './styles/reduced-motion.css';
import './styles/dialogs.css';
import './styles/settings.css';

function main(): void {
  void startDesktopEntry({
    document,
    window,
    developmentBuild: config.developmentBuild,
    mount: mountSnipDock,
    loadWrappers: () => import('./hosts/desktop-native'),
    loadHostFactory: async () => {
      const { createDesktopHostFactory } = await import('./hosts/desktop-host');
      return createDesktopHostFactory({
        modules: {
          // The preferences the host serves are the settings store's; it is
          // loaded only when first asked, after the host has been bound.
          settings: async () => (await import('./settings/settings-store')).getSettingsStore(),
          pastePermission: () => import('./clipboard/paste-permission'),
          // Error alerts show inside the window rather than in a separate message box.
          errorAlert: async () => (await import('./ui/error-alert')).showErrorAlert,
        },
      });
    },
    loadClientStartup: () => import('./client-startup'),
    drainClipboardEvents: async () => (await import('./lib/app-initializer')).drainClipboardEventHandlers(),
  });
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', main, { once: true });
} else {
  main();
}
