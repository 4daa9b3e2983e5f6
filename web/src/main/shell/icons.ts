// Outline icons. Markup names an icon with a placeholder carrying
// `data-lucide="<name>"`; renderIcons swaps each for its SVG. Only the icons
// named here are bundled, so a page that needs another adds it to ICONS.
import {
  BookA,
  BookOpen,
  ChevronRight,
  CircleQuestionMark,
  CircleUserRound,
  Clock3,
  House,
  Info,
  Keyboard,
  Mic,
  Search,
  Settings,
  type IconNode,
} from 'lucide';
import { createSvgIcon } from '../../shared';

export const ICONS = {
  home: House,
  'clock-3': Clock3,
  'book-open': BookOpen,
  'circle-user-round': CircleUserRound,
  settings: Settings,
  'circle-help': CircleQuestionMark,
  search: Search,
  keyboard: Keyboard,
  mic: Mic,
  'book-a': BookA,
  'chevron-right': ChevronRight,
  info: Info,
} satisfies Record<string, IconNode>;

export type IconName = keyof typeof ICONS;

export function isIconName(name: unknown): name is IconName {
  return typeof name === 'string' && Object.hasOwn(ICONS, name);
}

/** The icon's SVG, decorative (hidden from assistive technology). */
export function createIcon(name: IconName, doc: Document = document): SVGSVGElement {
  return createSvgIcon(ICONS[name] as IconNode, '1.8', `icon icon-${name}`, doc);
}

/** A placeholder for markup built in code; renderIcons turns it into the icon. */
export function iconPlaceholder(name: IconName, className?: string): HTMLElement {
  const placeholder = document.createElement('i');
  placeholder.dataset.lucide = name;
  placeholder.setAttribute('aria-hidden', 'true');
  if (className) placeholder.className = className;
  return placeholder;
}

/** Replaces every `[data-lucide]` placeholder under root with its icon, keeping the placeholder's classes. */
export function renderIcons(root: ParentNode): void {
  for (const placeholder of root.querySelectorAll('[data-lucide]')) {
    const name = placeholder.getAttribute('data-lucide');
    if (!isIconName(name)) {
      console.warn(`Unknown icon "${name}"`);
      continue;
    }
    const svg = createIcon(name, placeholder.ownerDocument);
    for (const extra of placeholder.classList) svg.classList.add(extra);
    placeholder.replaceWith(svg);
  }
}
