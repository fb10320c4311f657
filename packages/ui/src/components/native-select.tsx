import * as React from 'react';
import { cn } from '../lib/utils';

export interface NativeSelectProps extends Omit<React.ComponentProps<'select'>, 'size'> {
  unstyled?: boolean;
  size?: 'default' | 'sm';
}

const styled =
  'w-full min-w-0 appearance-none rounded-md border border-input bg-transparent dark:bg-input/30 pl-2.5 pr-8 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50';

export function NativeSelect({ className, unstyled = false, size = 'default', ...props }: NativeSelectProps) {
  if (unstyled) return <select data-slot="native-select" className={className} {...props} />;
  return (
    <div data-slot="native-select-wrapper" className="relative w-fit">
      <select
        data-slot="native-select"
        data-size={size}
        className={cn(styled, size === 'sm' ? 'h-7' : 'h-8', className)}
        {...props}
      />
      <svg
        aria-hidden="true"
        xmlns="http://www.w3.org/2000/svg"
        width="16"
        height="16"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        className="pointer-events-none absolute right-2.5 top-1/2 -translate-y-1/2 opacity-50"
      >
        <path d="m6 9 6 6 6-6" />
      </svg>
    </div>
  );
}
