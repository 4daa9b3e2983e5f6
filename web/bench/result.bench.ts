import { it } from 'vitest';
import { historyStorageKey } from '../src/main/history/historyStore';
import { pendingPayload, ready, scriptedFake, startOverPageShell, TestGate } from '../src/main/controller/testHarness';
import { BENCH_SCOPE, historyFloorMs } from './floor';
import { savedHistory } from './fixtures';
import { medianMs, report } from './measure';

const SCOPE = BENCH_SCOPE;
const ROUNDS = 40;

it('one final result through the controller', async () => {
  const raw = savedHistory(2000);
  const before = await historyFloorMs(raw, ROUNDS);
  localStorage.setItem(historyStorageKey(SCOPE), raw);

  const fake = scriptedFake();
  let acknowledged: (() => void) | null = null;
  fake.reply('ack_dictation_result', () => {
    acknowledged?.();
    return true;
  });
  const gate = new TestGate();
  const { controller } = await startOverPageShell(fake, gate);
  gate.set(ready('bench', { completed: true }, SCOPE));
  await new Promise((resolve) => setTimeout(resolve, 0));

  let renders = 0;
  controller.store.subscribe(() => {
    renders += 1;
  });
  let n = 0;
  const through = await medianMs(ROUNDS, async () => {
    n += 1;
    const done = new Promise<void>((resolve) => {
      acknowledged = resolve;
    });
    fake.emit(
      'native-dictation-result',
      pendingPayload(SCOPE, { sessionId: n, resultId: `bench-${n}`, completedAtMs: Date.parse('2026-01-01T00:00:00Z') + n }),
    );
    await done;
  });
  const changesPerResult = renders / n;
  // A render whose history did not change (an account refresh, a sync
  // status): what it costs beside a result's, over the same 2,000 entries.
  let flip = false;
  const unchanged = await medianMs(ROUNDS, () => {
    flip = !flip;
    controller.store.update((state) => ({ ...state, accountUsageStatus: flip ? 'refreshing' : 'ready' }));
  });
  const floor = Math.min(before, await historyFloorMs(raw, ROUNDS));
  controller.destroy();
  console.log(`a render with the history unchanged: ${unchanged.toFixed(3)} ms`);
  report('one final result through the controller', through, floor, 6);
  console.log(`store changes per result: ${changesPerResult.toFixed(1)}`);
});
