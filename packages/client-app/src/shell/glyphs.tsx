// Glyphs drawn by the static shell. All are decorative: the buttons that hold
// them carry their own accessible labels.
import * as React from 'react';

interface GlyphProps {
  readonly size: number;
  readonly className?: string;
  readonly filled?: boolean;
  readonly children: React.ReactNode;
  readonly viewBox?: string;
}

function Glyph({ size, className, filled = false, children, viewBox = '0 0 24 24' }: GlyphProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox={viewBox}
      className={className}
      aria-hidden="true"
      focusable="false"
      fill={filled ? 'currentColor' : 'none'}
      stroke={filled ? 'none' : 'currentColor'}
      strokeWidth={filled ? undefined : 2}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {children}
    </svg>
  );
}

/** The clipboard outline of the brand: a board open along its top edge and its clip. */
export function BrandGlyph({ size, className }: { size: number; className?: string }) {
  return (
    <Glyph size={size} className={className}>
      <path d="M8 3H3v20h18V3h-5" />
      <rect x="8" y="1" width="8" height="5" />
    </Glyph>
  );
}

export function MacCloseGlyph() {
  return (
    <Glyph size={10} viewBox="0 0 10 10">
      <path d="M2.5 2.5l5 5M7.5 2.5l-5 5" />
    </Glyph>
  );
}

export function MacMinimizeGlyph() {
  return (
    <Glyph size={10} viewBox="0 0 10 10">
      <path d="M2 5h6" />
    </Glyph>
  );
}

export function MacMaximizeGlyph() {
  return (
    <Glyph size={10} viewBox="0 0 10 10">
      <path d="M5 2v6M2 5h6" />
    </Glyph>
  );
}

export function CloseGlyph() {
  return (
    <Glyph size={24} filled>
      <path d="M6.4 5L5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12 19 6.4 17.6 5 12 10.6z" />
    </Glyph>
  );
}

export function MinimizeGlyph() {
  return (
    <Glyph size={24} filled>
      <rect x="5" y="11" width="14" height="2" />
    </Glyph>
  );
}

export function MaximizeGlyph() {
  return (
    <Glyph size={24} filled>
      <path d="M5 5h14v14H5zm2 2v10h10V7z" fillRule="evenodd" />
    </Glyph>
  );
}

export function GearGlyph() {
  return (
    <Glyph size={24}>
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09a1.65 1.65 0 0 0-1-1.51 1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09a1.65 1.65 0 0 0 1.51-1 1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06a1.65 1.65 0 0 0 1.82.33H9a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9c.26.6.85 1 1.51 1H21a2 2 0 1 1 0 4h-.09c-.66 0-1.25.4-1.51 1z" />
    </Glyph>
  );
}

export function HelpGlyph() {
  return (
    <Glyph size={24}>
      <circle cx="12" cy="12" r="10" />
      <path d="M9.1 9a3 3 0 0 1 5.8 1c0 2-3 3-3 3" />
      <path d="M12 17h.01" />
    </Glyph>
  );
}

export function SendGlyph({ className }: { className: string }) {
  return (
    <Glyph size={20} className={className}>
      <path d="M22 2L11 13" />
      <path d="M22 2l-7 20-4-9-9-4z" />
    </Glyph>
  );
}

export function ArcGlyph({ className }: { className: string }) {
  return (
    <Glyph size={20} className={className}>
      <path d="M12 3a9 9 0 0 1 9 9" />
    </Glyph>
  );
}

export function PlusGlyph() {
  return (
    <Glyph size={20}>
      <path d="M12 5v14M5 12h14" />
    </Glyph>
  );
}
