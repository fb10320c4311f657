import { describe, expect, it, vi } from 'vitest';
import { mountSnipDock } from './mount';
import { hostFailure } from './results';
import { scripted } from './test-support/scripted-host';

vi.mock('./app-shell', () => ({
  SnipDockShell: () => {
    throw new Error('shell markup exploded');
  },
}));

describe('mountSnipDock when the shell cannot render', () => {
  it('disposes the host, clears every mark and answers an internal failure', async () => {
    const root = document.createElement('div');
    document.body.append(root);
    const s = scripted({}, { windowControls: 'hidden-reserve-space' });
    const result = await mountSnipDock({ root, hostFactory: s.factory });
    expect(result).toEqual(hostFailure('internal', 'SnipDock shell render failed: shell markup exploded'));
    expect(s.connection.dispose).toHaveBeenCalledOnce();
    expect(root.hasAttribute('data-snipdock-shared-shell')).toBe(false);
    expect(document.body.classList.contains('window-controls-hidden')).toBe(false);
    expect(root.childElementCount).toBe(0);
    // The failed mount left no registration behind, so the root is free again.
    const again = await mountSnipDock({ root, hostFactory: scripted().factory });
    expect(again).toMatchObject({ ok: false, error: { code: 'internal' } });
  });
});
