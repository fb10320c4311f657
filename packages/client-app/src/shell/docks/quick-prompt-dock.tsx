// The dock under the views that turns the current clipboard into a Smart Paste request.
import { Button, Textarea } from '@snipdock/ui';
import { ArcGlyph, SendGlyph } from '../glyphs';

export function QuickPromptDock() {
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
