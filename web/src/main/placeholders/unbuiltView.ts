// What a view shows until the issue that builds it replaces this file's use:
// a plain section naming the view, so a reviewer sees at once what is missing.
import type { PageView } from '../seam/views';

export const UNBUILT_TEXT = 'not built yet';

export function createUnbuiltView(name: string): PageView {
  const element = document.createElement('section');
  element.className = 'unbuilt-view';
  element.dataset.unbuiltView = name;
  const heading = document.createElement('h1');
  heading.tabIndex = -1;
  heading.textContent = name;
  const note = document.createElement('p');
  note.textContent = UNBUILT_TEXT;
  element.append(heading, note);
  return { element, update() {}, destroy: () => element.remove() };
}
