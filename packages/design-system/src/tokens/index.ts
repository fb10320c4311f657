// The colour scale and the dark set every view's palette is built from; the
// stylesheet's custom properties carry the same values for the document.

export const colors = {
  amber: { 100: '#fef3c7', 200: '#fde68a', 400: '#fbbf24', 500: '#f59e0b', 700: '#b45309', 800: '#92400e', 900: '#78350f' },
  zinc: {
    50: '#fafafa',
    100: '#f4f4f5',
    200: '#e4e4e7',
    300: '#d4d4d8',
    400: '#a1a1aa',
    500: '#71717a',
    600: '#52525b',
    700: '#3f3f46',
    800: '#27272a',
    900: '#18181b',
    950: '#09090b',
  },
  // The accent: a deep orange, dark enough for white text on it.
  orange: { 500: '#c04a00' },
  emerald: { 500: '#10b981' },
  blue: { 500: '#3b82f6' },
  red: { 500: '#ef4444' },
} as const;

export type ColorScale = typeof colors;

export const darkTheme = {
  bg: colors.zinc[900],
  bgSecondary: colors.zinc[950],
  bgChrome: colors.zinc[800],
  textPrimary: colors.zinc[50],
  textSecondary: colors.zinc[300],
  textTertiary: colors.zinc[400],
  border: colors.zinc[800],
  accent: colors.orange[500],
} as const;

export type DarkTheme = typeof darkTheme;

/**
 * The brand glyph: a clipboard outline on a 24-unit grid, stroked, never
 * filled. The board is open along its top edge where the clip sits.
 */
export const brandIcon = {
  viewBox: 24,
  paths: ['M8 3H3v20h18V3h-5', 'M8 1h8v5H8z'],
  background: { bgTop: colors.zinc[600], bgBottom: colors.zinc[800] },
  radiusRatio: 0.203125,
  paddingRatio: 0.171875,
  strokeColor: '#ffffff',
  strokeWidth: 2,
} as const;

export type BrandIcon = typeof brandIcon;
