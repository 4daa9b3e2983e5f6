import { describe, expect, it } from 'vitest';
import { initialMainState, mainView, withDeepLinks, withVersionError, withVersionReply, type MainState } from './core';

describe('main page core', () => {
  it('shows the version the shell reports, or why it has none', () => {
    const cases: Array<[string, string, MainState]> = [
      ['before the reply', 'Version …', initialMainState],
      ['a version text', 'Version 0.1.13', withVersionReply(initialMainState, '0.1.13')],
      ['a reply not text', 'Version unavailable: Unexpected version reply', withVersionReply(initialMainState, 13)],
      ['an empty text', 'Version unavailable: Unexpected version reply', withVersionReply(initialMainState, '')],
      ['a rejection object', 'Version unavailable: denied', withVersionError(initialMainState, { message: 'denied' })],
      ['a rejection text', 'Version unavailable: boom', withVersionError(initialMainState, 'boom')],
    ];
    for (const [name, line, state] of cases) expect(mainView(state).versionLine, name).toBe(line);
  });

  it('collects quendle links in order and ignores malformed payloads', () => {
    let state = withDeepLinks(initialMainState, ['quendle://auth/callback?code=1']);
    state = withDeepLinks(state, 'quendle://not-a-list');
    state = withDeepLinks(state, [42, 'quendle://b', null]);
    expect(mainView(state).links).toEqual(['quendle://auth/callback?code=1', 'quendle://b']);
    expect(withDeepLinks(state, [])).toBe(state);
  });
});
