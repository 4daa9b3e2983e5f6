// Draws a lucide icon as SVG elements (never markup text), decorative and
// hidden from assistive technology. Each page passes only the icons it
// bundles, so neither page carries the other's.
import type { IconNode } from 'lucide';

const SVG_NS = 'http://www.w3.org/2000/svg';

export function createSvgIcon(node: IconNode, strokeWidth: string, className: string, doc: Document = document): SVGSVGElement {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  const attributes: Record<string, string> = {
    xmlns: SVG_NS,
    width: '24',
    height: '24',
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': strokeWidth,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
    focusable: 'false',
    class: className,
  };
  for (const [name, value] of Object.entries(attributes)) svg.setAttribute(name, value);
  for (const [tag, childAttributes] of node) {
    const child = doc.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(childAttributes)) {
      if (value !== undefined) child.setAttribute(name, String(value));
    }
    svg.append(child);
  }
  return svg;
}
