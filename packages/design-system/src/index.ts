export { colors, darkTheme, brandIcon, type BrandIcon, type ColorScale, type DarkTheme } from './tokens';
export { getIconSvg, icons, ICON_NAMES, type IconName, type IconRenderOptions } from './icons';
