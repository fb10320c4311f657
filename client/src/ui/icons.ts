// Icon markup comes only from the design system's table: the lists never turn
// text from data into markup.
export { getIconSvg, icons as Icons } from '@snipdock/design-system';

export const INVALID_SVG_MESSAGE = 'Invalid SVG string provided to createIconElement';

export function createIconElement(svg: string): SVGSVGElement {
  const template = document.createElement('template');
  template.innerHTML = svg.trim();
  const first = template.content.firstChild;
  if (!(first instanceof SVGElement) || first.nodeName.toLowerCase() !== 'svg') throw new Error(INVALID_SVG_MESSAGE);
  return document.importNode(first, true) as SVGSVGElement;
}
