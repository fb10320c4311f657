import * as React from 'react';
import { cn } from '../lib/utils';

export interface InputProps extends React.ComponentProps<'input'> {
  unstyled?: boolean;
}

const styled =
  'h-8 w-full min-w-0 rounded-md border border-input bg-transparent px-2.5 text-sm outline-none dark:bg-input/30 focus-visible:ring-[3px] focus-visible:ring-ring/50 aria-invalid:border-destructive disabled:cursor-not-allowed disabled:opacity-50';

export function Input({ className, unstyled = false, ...props }: InputProps) {
  return <input data-slot="input" className={unstyled ? className : cn(styled, className)} {...props} />;
}
