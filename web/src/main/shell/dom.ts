// Small DOM builders for the shell. Text goes in through textContent only.

export interface ElementParts {
  className?: string;
  text?: string;
  attributes?: Record<string, string>;
}

export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  parts: ElementParts = {},
  children: Array<Node | null> = [],
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (parts.className) node.className = parts.className;
  if (parts.text !== undefined) node.textContent = parts.text;
  for (const [name, value] of Object.entries(parts.attributes ?? {})) node.setAttribute(name, value);
  for (const child of children) if (child !== null) node.append(child);
  return node;
}

// The English last written into each element. The page's root is translated
// after every render; writing only what changed keeps a render from undoing
// the translation of every unchanged text.
const written = new WeakMap<Element, string>();

/** Sets an element's English text when it differs from what was written last. */
export function setText(node: Element, text: string): void {
  if (written.get(node) === text) return;
  written.set(node, text);
  node.textContent = text;
}

/** Focusable now: in the page, not inside a hidden element, and rendered. */
export function isVisible(node: Element | null | undefined): node is HTMLElement {
  if (!(node instanceof HTMLElement) || !node.isConnected || node.closest('[hidden]') !== null) return false;
  return typeof node.checkVisibility !== 'function' || node.checkVisibility();
}
