import { it } from 'vitest';
import { createHistoryStore, historyStorageKey } from '../src/main/history/historyStore';
import { savedHistory } from './fixtures';
import { BENCH_SCOPE, historyFloorMs } from './floor';
import { medianMs, report } from './measure';

const SCOPE = BENCH_SCOPE;
const ROUNDS = 60;

it('history add into 2,000 entries', async () => {
  const raw = savedHistory(2000);
  const key = historyStorageKey(SCOPE);
  const before = await historyFloorMs(raw, ROUNDS);
  const store = createHistoryStore(localStorage);
  let n = 0;
  const added = await medianMs(
    ROUNDS,
    () =>
      store.add(SCOPE, {
        id: `new-${n}`,
        text: 'one more dictation to keep',
        durationMs: 2500,
        createdAt: new Date(Date.parse('2026-01-01T00:00:00Z') + n).toISOString(),
        resultRevision: 1,
        resultGeneration: 1,
        resultProducerId: 'producer-1',
        delivery: 'inserted',
      }),
    () => {
      n += 1;
      localStorage.setItem(key, raw);
    },
  );
  // The floor is taken on both sides of the measurement: the lower stands.
  const floor = Math.min(before, await historyFloorMs(raw, ROUNDS));
  report('history add into 2,000 entries', added, floor, 3);
});
