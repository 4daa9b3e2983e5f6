// The main page's state and what it shows, free of the DOM.
import { errorText } from '../shared';

export interface MainState {
  version: string | null;
  versionError: string | null;
  /** Every `quendle` link received through "deep-link://new-url", oldest first. */
  deepLinks: string[];
}

export const initialMainState: MainState = { version: null, versionError: null, deepLinks: [] };

/** The reply of "shell:app|version": only a non-empty text counts as a version. */
export function withVersionReply(state: MainState, reply: unknown): MainState {
  if (typeof reply === 'string' && reply !== '') return { ...state, version: reply, versionError: null };
  return { ...state, version: null, versionError: 'Unexpected version reply' };
}

export function withVersionError(state: MainState, error: unknown): MainState {
  return { ...state, version: null, versionError: errorText(error) };
}

/** The payload of "deep-link://new-url" is a list of URL texts; anything else is ignored. */
export function withDeepLinks(state: MainState, payload: unknown): MainState {
  if (!Array.isArray(payload)) return state;
  const links = payload.filter((url): url is string => typeof url === 'string');
  return links.length === 0 ? state : { ...state, deepLinks: [...state.deepLinks, ...links] };
}

export interface MainView {
  versionLine: string;
  links: string[];
}

export function mainView(state: MainState): MainView {
  let versionLine = 'Version …';
  if (state.version !== null) versionLine = `Version ${state.version}`;
  else if (state.versionError !== null) versionLine = `Version unavailable: ${state.versionError}`;
  return { versionLine, links: state.deepLinks };
}
