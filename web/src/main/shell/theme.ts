// The appearance setting as the design tokens read it.
import type { Appearance } from '../../shared';

/** Sets the document element's data-theme: "light", "dark" or "system" (follows the system). */
export function applyAppearance(appearance: Appearance, doc: Document = document): void {
  if (doc.documentElement.dataset.theme !== appearance) doc.documentElement.dataset.theme = appearance;
}
