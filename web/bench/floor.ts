// The floor every history write is measured against: parse the saved value,
// serialise it again and store it.
import { historyStorageKey } from '../src/main/history/historyStore';
import { medianMs } from './measure';

export const BENCH_SCOPE = 'bench-scope';

export function historyFloorMs(raw: string, rounds: number): Promise<number> {
  const key = historyStorageKey(BENCH_SCOPE);
  return medianMs(rounds, () => {
    const value = JSON.parse(raw);
    localStorage.setItem(key, JSON.stringify(value));
  });
}
