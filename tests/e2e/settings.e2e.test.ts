// The settings screen in the real app: each control changed on the screen
// reaches its effect outside the page (the document's theme, the native
// poller's interval, the window's keep-above state, the login entry in the
// run's own home, the shell's and the tray menu's language), and the first
// run of a fresh home writes the login entry by itself.
//
// Controls are changed from page script (value set, then the change event the
// webview raises for a user's edit): the window starts hidden and which view
// shows is not this screen's business.

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Harness, run, TrayHost, waitFor, type App, type TrayItemAddress } from './harness/index.js';

const WINDOW_NAME = '^SnipDock$';

describe('the settings screen in the real app', () => {
  let harness: Harness;
  let tray: TrayHost;
  let trayItem: TrayItemAddress;
  let app: App;
  let autostartDir: string;
  let storeFile: string;

  beforeAll(async () => {
    harness = await Harness.start();
    autostartDir = join(harness.dirs.config, 'autostart');
    storeFile = join(harness.dirs.data, 'dev.snipdock.app', 'app-store.json');
    // Before the app, so its tray item registers with this host.
    tray = await TrayHost.start(harness.env, harness.dirs.logs);
    app = await harness.launchAppAndWait();
    await app.waitForClient();
    trayItem = await tray.waitForItem();
  });

  afterAll(async () => {
    await tray?.stop();
    await harness?.teardown();
  });

  const entries = () => (existsSync(autostartDir) ? readdirSync(autostartDir).filter((name) => name.endsWith('.desktop')) : []);

  /** Changes a control as the user would and waits until the screen has applied it (the control is enabled again). */
  async function change(id: string, to: boolean | string): Promise<void> {
    await app.executeScript(
      `const [id, to] = arguments;
       const control = document.getElementById(id);
       if (typeof to === 'boolean') control.checked = to; else control.value = to;
       control.dispatchEvent(new Event('change', { bubbles: true }));`,
      [id, to],
    );
    await waitFor(() => app.executeScript<boolean>('return document.getElementById(arguments[0]).disabled === false;', [id]), {
      description: `the ${id} control to finish applying ${JSON.stringify(to)}`,
      timeoutMs: 10_000,
    });
  }

  const shown = (id: string) =>
    app.executeScript<boolean | string>(
      `const c = document.getElementById(arguments[0]); return c.type === 'checkbox' ? c.checked : c.value;`,
      [id],
    );

  const storedSettings = (): Record<string, unknown> => {
    const file = JSON.parse(readFileSync(storeFile, 'utf8')) as Record<string, string>;
    return (JSON.parse(file['settings-store']!) as { state: Record<string, unknown> }).state;
  };

  const menuLabels = async () => {
    const item = await tray.item(trayItem);
    return item.menu.filter((e) => e.type !== 'separator' && e.visible !== false).map((e) => e.label);
  };

  it('a fresh home: the first run wrote the login entry, the box shows it, and the footer the version', async () => {
    expect(entries()).toHaveLength(1);
    expect(readFileSync(join(autostartDir, entries()[0]!), 'utf8')).toMatch(/^Exec=.*--snipdock-autostart/m);
    expect(await shown('autostart')).toBe(true);
    expect(await app.executeScript('return document.getElementById("app-version-settings").textContent;')).toBe('v0.4.9');
    await waitFor(() => existsSync(storeFile) && storedSettings().autostartInitialized === true, {
      description: 'the first run to be recorded in the stored settings',
      timeoutMs: 10_000,
    });
  });

  it('the autostart box removes the login entry and writes it again', async () => {
    await change('autostart', false);
    expect(entries()).toEqual([]);
    expect(await shown('autostart')).toBe(false);
    await change('autostart', true);
    expect(entries()).toHaveLength(1);
    expect(await shown('autostart')).toBe(true);
  });

  it.each<[string, boolean | string, string, string | null]>([
    ['theme-preference', 'dark', 'data-theme', 'dark'],
    ['theme-preference', 'light', 'data-theme', 'light'],
    ['theme-preference', 'system', 'data-theme', null],
    ['transparent-background', true, 'data-transparent', ''],
    ['transparent-background', false, 'data-transparent', null],
  ])('%s %j puts %s=%j on the document', async (id, to, attribute, value) => {
    await change(id, to);
    expect(await app.executeScript('return document.documentElement.getAttribute(arguments[0]);', [attribute])).toBe(value);
  });

  it('the polling interval reaches the native poller, clamped; a refused value sends nothing', async () => {
    const interval = (ms: number) => new RegExp(`\\[CLIPBOARD_POLLER\\] Polling interval set to ${ms} ms`);
    await change('polling-interval', '1500');
    await app.waitForOutput(interval(1500));
    await change('polling-interval', '60000');
    await app.waitForOutput(interval(50000));
    expect(await shown('polling-interval')).toBe('50000');
    await change('polling-interval', '400');
    expect(await shown('polling-interval')).toBe('50000');
    // A later good value marks the point by which a write of the refused one would have shown.
    await change('polling-interval', '1700');
    await app.waitForOutput(interval(1700));
    expect(app.output()).not.toMatch(/Polling interval set to (400|500) ms/);
  });

  it('stay on top switches the shown window\'s keep-above state', async () => {
    expect(await app.invoke('show_app', {})).toEqual({ ok: true, value: null });
    const window = await waitFor(
      async () => {
        const ids = await harness.tools.searchWindows(WINDOW_NAME, { onlyVisible: true });
        return ids.length === 1 ? ids[0] : undefined;
      },
      { description: 'the main window to be shown', timeoutMs: 10_000 },
    );
    const keepsAbove = async () => {
      const { stdout } = await run('xprop', ['-id', String(window), '_NET_WM_STATE'], { env: harness.env, timeoutMs: 5_000 });
      return stdout.toString('utf8').includes('_NET_WM_STATE_ABOVE');
    };
    await waitFor(keepsAbove, { description: 'the shown window to keep above others (the default)', timeoutMs: 10_000 });
    await change('stay-on-top', false);
    await app.waitForOutput(/\[SETTINGS\] Applied stay_on_top=false/);
    await waitFor(async () => !(await keepsAbove()), { description: 'the window to stop keeping above', timeoutMs: 10_000 });
    await change('stay-on-top', true);
    await app.waitForOutput(/\[SETTINGS\] Applied stay_on_top=true/);
    await waitFor(keepsAbove, { description: 'the window to keep above again', timeoutMs: 10_000 });
  });

  it.each<[string, string, string[]]>([
    ['es', 'Idioma', ['Mostrar/Ocultar', 'Salir']],
    ['pt', 'Idioma', ['Mostrar/Ocultar', 'Sair']],
    ['en', 'Language', ['Show/Hide', 'Quit']],
  ])('the language %s switches the shell and the tray menu at once', async (language, label, menu) => {
    await change('language', language);
    const shell = await app.executeScript<{ lang: string; label: string; footer: string }>(`
      return {
        lang: document.documentElement.lang,
        label: document.querySelector('[data-i18n="settings.language.label"]').textContent,
        footer: document.getElementById('footer-support-link').textContent,
      };`);
    expect(shell.lang).toBe(language);
    expect(shell.label).toBe(label);
    expect(shell.footer).toBe({ es: 'Soporte', pt: 'Suporte', en: 'Support' }[language]);
    await waitFor(async () => JSON.stringify(await menuLabels()) === JSON.stringify(menu), {
      description: `the tray menu to read ${JSON.stringify(menu)}`,
      timeoutMs: 10_000,
    });
  });

  it('hide on trigger off turns paste on trigger off on the screen and on disk', async () => {
    await change('hide-on-select', false);
    expect(await shown('auto-paste-on-select')).toBe(false);
    expect(await app.executeScript('return document.getElementById("auto-paste-on-select").disabled;')).toBe(true);
    await waitFor(() => storedSettings().hideOnSelect === false && storedSettings().autoPasteOnSelect === false, {
      description: 'both settings off in the store file',
      timeoutMs: 10_000,
    });
  });
});
