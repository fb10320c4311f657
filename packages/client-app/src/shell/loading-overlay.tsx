// Covers the shell until start-up has filled it.
import { BrandGlyph } from './glyphs';

export function LoadingOverlay() {
  return (
    <div id="loading-overlay" role="status" aria-live="polite" aria-label="Loading SnipDock">
      <div className="loading-content">
        <BrandGlyph size={48} className="loading-icon loading-pulse" />
        <p id="loading-title">SnipDock</p>
      </div>
    </div>
  );
}
