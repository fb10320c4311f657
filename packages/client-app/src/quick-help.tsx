// The one live piece of the shell: the help button in the title bar and its
// tooltip, drawn from a page-wide model that the input handling sets.
import * as React from 'react';
import { Button, Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from '@snipdock/ui';
import { HelpGlyph } from './shell/glyphs';

export interface QuickHelpShortcut {
  readonly label: string;
  readonly keys: string;
}

export interface QuickHelpModel {
  readonly title: string;
  readonly descriptions: readonly string[];
  readonly shortcuts: readonly QuickHelpShortcut[];
  readonly selectionHint?: string;
}

let currentModel: QuickHelpModel | null = null;
const subscribers = new Set<() => void>();

export function setQuickHelpModel(model: QuickHelpModel | null): void {
  currentModel = model;
  for (const subscriber of [...subscribers]) subscriber();
}

export function getQuickHelpModel(): QuickHelpModel | null {
  return currentModel;
}

export function subscribeQuickHelpModel(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

export const QUICK_HELP_OPEN_DELAY_MS = 250;
const TOOLTIP_GAP_PX = 8;

/**
 * The gap between trigger and tooltip. Inside the title bar the tooltip must
 * clear the bar itself, so the distance to the bar's bottom edge is added.
 */
export function quickHelpTooltipGap(trigger: Element | null): number {
  const titlebar = trigger?.closest('#titlebar');
  if (!trigger || !titlebar) return TOOLTIP_GAP_PX;
  const below = titlebar.getBoundingClientRect().bottom - trigger.getBoundingClientRect().bottom;
  return Math.max(0, below) + TOOLTIP_GAP_PX;
}

export function QuickHelp() {
  const model = React.useSyncExternalStore(subscribeQuickHelpModel, getQuickHelpModel, getQuickHelpModel);
  const triggerRef = React.useRef<HTMLButtonElement>(null);
  const [gap, setGap] = React.useState(TOOLTIP_GAP_PX);
  const [open, setOpen] = React.useState(false);

  React.useEffect(() => {
    if (model === null) setOpen(false);
  }, [model]);

  const onOpenChange = React.useCallback((next: boolean) => {
    if (next) setGap(quickHelpTooltipGap(triggerRef.current));
    setOpen(next);
  }, []);

  // The tree keeps one shape whether or not a model exists: a different shape
  // would make React replace the trigger, and other code holds on to it by id.
  return (
    <TooltipProvider delayDuration={QUICK_HELP_OPEN_DELAY_MS}>
      {/* The help is read, not used: it goes as soon as the pointer leaves the
          button, however quickly, rather than waiting for the pointer to cross
          a grace area towards it. */}
      <Tooltip open={open && model !== null} onOpenChange={onOpenChange} disableHoverableContent>
        <TooltipTrigger asChild>
          <Button
            unstyled
            type="button"
            id="titlebar-help"
            className="titlebar titlebar-icon-button"
            tabIndex={0}
            aria-label={model?.title}
            disabled={model === null}
            ref={triggerRef}
          >
            <span className="titlebar-icon">
              <HelpGlyph />
            </span>
          </Button>
        </TooltipTrigger>
        {model === null ? null : (
          <TooltipContent unstyled side="bottom" align="end" sideOffset={gap} collisionPadding={TOOLTIP_GAP_PX} className="quick-help-tooltip">
            <div className="quick-help-body">
              <strong className="quick-help-title">{model.title}</strong>
              {model.descriptions.length > 0 ? (
                <div className="quick-help-descriptions">
                  {model.descriptions.map((text) => (
                    <p key={text}>{text}</p>
                  ))}
                </div>
              ) : null}
              {model.shortcuts.length > 0 ? (
                <dl className="quick-help-shortcuts">
                  {model.shortcuts.map((shortcut) => (
                    <React.Fragment key={shortcut.label}>
                      <dt>{shortcut.label}</dt>
                      <dd>{shortcut.keys}</dd>
                    </React.Fragment>
                  ))}
                </dl>
              ) : null}
              {model.selectionHint ? <p className="quick-help-selection-hint">{model.selectionHint}</p> : null}
            </div>
          </TooltipContent>
        )}
      </Tooltip>
    </TooltipProvider>
  );
}
