// The × button in a dialog's header.
import { Button } from '@snipdock/ui';

export function CloseButton({ id, labelKey, label }: { id: string; labelKey: string; label: string }) {
  return (
    <Button unstyled type="button" id={id} className="close" data-i18n-aria={labelKey} aria-label={label}>
      ×
    </Button>
  );
}
