import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../../shared';
import { initialUiState, sessionStatsOf, UiStore } from './store';

describe('UiStore', () => {
  it('tells every subscriber in order, with the newest state, until it unsubscribes', () => {
    const store = new UiStore(initialUiState(defaultSettings(), []));
    const seen: string[] = [];
    const first = store.subscribe((state) => seen.push(`first:${state.activeView}`));
    store.subscribe((state) => {
      seen.push(`second:${state.activeView}`);
      // A subscriber that changes the store: later subscribers see the newest state.
      if (state.activeView === 'home') store.update((s) => ({ ...s, activeView: 'help' }));
    });
    store.subscribe((state) => seen.push(`third:${state.activeView}`));
    store.update((s) => ({ ...s, activeView: 'home' }));
    expect(seen).toEqual(['first:home', 'second:home', 'first:help', 'second:help', 'third:help', 'third:help']);

    first();
    seen.length = 0;
    store.update((s) => s);
    expect(seen).toEqual([]);
    store.update((s) => ({ ...s, activeView: 'history' }));
    expect(seen).toEqual(['second:history', 'third:history']);
  });

  it('counts the history with missing durations as zero', () => {
    const entries = [{ durationMs: 1500 }, { durationMs: null }, { durationMs: 500 }] as unknown as Parameters<typeof sessionStatsOf>[0];
    expect(sessionStatsOf(entries)).toEqual({ recordings: 3, recordedMs: 2000 });
  });
});
