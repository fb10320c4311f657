import * as React from 'react';
import { cn } from '../lib/utils';

export interface TextareaProps extends React.ComponentProps<'textarea'> {
  unstyled?: boolean;
}

const styled =
  'field-sizing-content min-h-16 w-full rounded-md border border-input bg-transparent dark:bg-input/30 px-2.5 py-2 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50';

export function Textarea({ className, unstyled = false, ...props }: TextareaProps) {
  return <textarea data-slot="textarea" className={unstyled ? className : cn(styled, className)} {...props} />;
}
