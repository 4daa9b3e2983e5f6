// The main page's DOM layer: renders the core's view into the root element.
import { errorText, type Bridge } from '../shared';
import {
  initialMainState,
  mainView,
  withDeepLinks,
  withVersionError,
  withVersionReply,
  type MainState,
} from './core';

export async function startMainPage(root: HTMLElement, bridge: Bridge): Promise<void> {
  const title = document.createElement('h1');
  title.textContent = 'Quendle';
  const version = document.createElement('p');
  version.className = 'version';
  const links = document.createElement('ul');
  links.className = 'deep-links';
  root.replaceChildren(title, version, links);

  let state: MainState = initialMainState;
  const render = () => {
    const view = mainView(state);
    version.textContent = view.versionLine;
    links.replaceChildren(
      ...view.links.map((url) => {
        const item = document.createElement('li');
        item.textContent = url;
        return item;
      }),
    );
  };
  const update = (next: MainState) => {
    state = next;
    render();
  };
  render();

  await Promise.all([
    bridge
      .listen('deep-link://new-url', (payload) => update(withDeepLinks(state, payload)))
      .catch((error: unknown) => console.error(errorText(error))),
    bridge.invoke('shell:app|version').then(
      (reply) => update(withVersionReply(state, reply)),
      (error: unknown) => update(withVersionError(state, error)),
    ),
  ]);
}
