import * as React from 'react';
import { cn } from '../lib/utils';

export interface LabelProps extends React.ComponentProps<'label'> {
  unstyled?: boolean;
}

const styled = 'flex items-center gap-2 text-sm font-medium leading-none select-none';

export function Label({ className, unstyled = false, ...props }: LabelProps) {
  return <label data-slot="label" className={unstyled ? className : cn(styled, className)} {...props} />;
}
