import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NativeSettingQueue, type NativeSyncState } from './nativeSettingQueue';

interface Deferred {
  value: unknown;
  resolve: () => void;
  reject: (error: unknown) => void;
}

function harness() {
  const sends: Deferred[] = [];
  const statuses: NativeSyncState[] = [];
  const queue = new NativeSettingQueue({
    apply: (value) =>
      new Promise<void>((resolve, reject) => {
        sends.push({ value, resolve, reject });
      }),
    onStatus: (status) => statuses.push(status),
  });
  return { queue, sends, statuses };
}

async function settled(promise: Promise<unknown>): Promise<string> {
  return promise.then(
    () => 'ok',
    (error: unknown) => (error instanceof Error ? error.message : String(error)),
  );
}

describe('NativeSettingQueue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('two quick changes before the first is sent: only the second goes out', async () => {
    const { queue, sends } = harness();
    // Something else is in flight, so "en" waits in the queue.
    queue.set({ locale: 'fr' });
    const first = queue.set({ locale: 'en' });
    const second = queue.set({ locale: 'zh-CN' });
    expect(await settled(first)).toBe('A newer value replaced this request');
    sends[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(sends.map((s) => s.value)).toEqual([{ locale: 'fr' }, { locale: 'zh-CN' }]);
    sends[1].resolve();
    expect(await settled(second)).toBe('ok');
  });

  it('two quick changes while the first is in flight: the second is sent after its reply', async () => {
    const { queue, sends, statuses } = harness();
    const first = queue.set('en');
    const second = queue.set('zh-CN');
    expect(await settled(first)).toBe('A newer value replaced this request');
    expect(sends).toHaveLength(1);
    sends[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(sends.map((s) => s.value)).toEqual(['en', 'zh-CN']);
    sends[1].resolve();
    expect(await settled(second)).toBe('ok');
    expect(statuses).toEqual(['applying', 'applying', 'saved']);
  });

  it('never resends the value applied last, nor one already pending', async () => {
    const { queue, sends } = harness();
    const a = queue.set(true);
    expect(queue.set(true)).toBe(a);
    sends[0].resolve();
    await a;
    expect(await settled(queue.set(true))).toBe('ok');
    expect(sends).toHaveLength(1);
  });

  it('fails after four sends 100, 400 and 1000 ms apart, then only a retry resends', async () => {
    const { queue, sends, statuses } = harness();
    const request = queue.set('de');
    for (const delay of [100, 400, 1000]) {
      sends.at(-1)?.reject('unsupported dictation language');
      await vi.advanceTimersByTimeAsync(delay - 1);
      const before = sends.length;
      await vi.advanceTimersByTimeAsync(1);
      expect(sends.length, `resend after ${delay} ms`).toBe(before + 1);
    }
    sends.at(-1)?.reject('unsupported dictation language');
    expect(await settled(request)).toBe('unsupported dictation language');
    expect(statuses.at(-1)).toBe('error');
    expect(sends).toHaveLength(4);

    // A render pushes the same value again: nothing goes out.
    expect(await settled(queue.set('de'))).toBe('unsupported dictation language');
    await vi.advanceTimersByTimeAsync(5000);
    expect(sends).toHaveLength(4);

    queue.retry();
    expect(sends).toHaveLength(5);
    sends[4].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses.at(-1)).toBe('saved');
    queue.retry();
    expect(sends).toHaveLength(5);
  });

  it('counts a synchronous throw as a failed send', async () => {
    const statuses: NativeSyncState[] = [];
    let calls = 0;
    const queue = new NativeSettingQueue({
      apply: () => {
        calls += 1;
        throw new Error('bridge gone');
      },
      onStatus: (status) => statuses.push(status),
    });
    const request = queue.set(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await settled(request)).toBe('bridge gone');
    expect(calls).toBe(4);
  });

  it('closes on destroy: the pending request and every later one fail', async () => {
    const { queue, sends } = harness();
    queue.set('a');
    const waiting = queue.set('b');
    queue.destroy();
    expect(await settled(waiting)).toBe('Native sync closed');
    expect(await settled(queue.set('c'))).toBe('Native sync closed');
    sends[0].reject('late');
    await vi.advanceTimersByTimeAsync(5000);
    expect(sends).toHaveLength(1);
  });
});
