import { describe, expect, it } from 'vitest';
import { BridgeUnavailableError, createBridge, isInsideShell, type QuendleShell } from './bridge';

// A stand-in for the global the shell injects: records calls, answers from a table.
function fakeShell(answers: Record<string, { ok?: unknown; error?: unknown }> = {}) {
  const calls: Array<{ cmd: string; args: unknown[] }> = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  let unlistened = 0;
  const shell: QuendleShell = {
    invoke(cmd, ...args: [object?]) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return Promise.reject({ code: 'not_found', message: `${cmd} not found` });
      return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.ok);
    },
    async listen(event, handler) {
      handlers.set(event, handler);
      return () => {
        unlistened += 1;
        handlers.delete(event);
      };
    },
  };
  return { shell, calls, handlers, unlistened: () => unlistened };
}

describe('createBridge', () => {
  it('passes commands and arguments through and resolves with the reply', async () => {
    const fake = fakeShell({ 'shell:app|version': { ok: '0.1.13' }, set_x: { ok: null } });
    const bridge = createBridge({ __QUENDLE__: fake.shell });
    await expect(bridge.invoke('shell:app|version')).resolves.toBe('0.1.13');
    await expect(bridge.invoke('set_x', { valueMs: 5 })).resolves.toBeNull();
    expect(fake.calls).toEqual([
      { cmd: 'shell:app|version', args: [] },
      { cmd: 'set_x', args: [{ valueMs: 5 }] },
    ]);
  });

  it('rejects with the error JSON value exactly as the shell sent it', async () => {
    const error = { code: 'forbidden', message: 'main window only' };
    const bridge = createBridge({ __QUENDLE__: fakeShell({ cmd: { error } }).shell });
    await expect(bridge.invoke('cmd')).rejects.toBe(error);
  });

  it('delivers event payloads until unlistened', async () => {
    const fake = fakeShell();
    const seen: unknown[] = [];
    const unlisten = await createBridge({ __QUENDLE__: fake.shell }).listen('dictation-state', (p) => seen.push(p));
    fake.handlers.get('dictation-state')?.({ phase: 'recording' });
    unlisten();
    expect(seen).toEqual([{ phase: 'recording' }]);
    expect(fake.handlers.has('dictation-state')).toBe(false);
    expect(fake.unlistened()).toBe(1);
  });

  it('rejects, never throws, when the page runs outside the shell', async () => {
    const bridge = createBridge({});
    await expect(bridge.invoke('shell:app|version')).rejects.toBeInstanceOf(BridgeUnavailableError);
    await expect(bridge.listen('x', () => {})).rejects.toBeInstanceOf(BridgeUnavailableError);
  });

  it('once runs the handler for the first event only and drops the registration', async () => {
    const fake = fakeShell();
    const seen: unknown[] = [];
    await createBridge({ __QUENDLE__: fake.shell }).once('dictation-recovery', (p) => seen.push(p));
    fake.handlers.get('dictation-recovery')?.(1);
    expect(fake.handlers.has('dictation-recovery')).toBe(false);
    expect(seen).toEqual([1]);
    expect(fake.unlistened()).toBe(1);
  });

  it('once handles an event that arrives before the registration resolved', async () => {
    const seen: unknown[] = [];
    let unlistened = 0;
    const shell: QuendleShell = {
      invoke: () => Promise.resolve(null),
      async listen(_event, handler) {
        handler('early');
        handler('second');
        return () => {
          unlistened += 1;
        };
      },
    };
    const unlisten = await createBridge({ __QUENDLE__: shell }).once('x', (p) => seen.push(p));
    unlisten();
    expect(seen).toEqual(['early']);
    expect(unlistened).toBe(1);
  });

  it('once can be cancelled before any event', async () => {
    const fake = fakeShell();
    const seen: unknown[] = [];
    const unlisten = await createBridge({ __QUENDLE__: fake.shell }).once('x', (p) => seen.push(p));
    unlisten();
    unlisten();
    expect(fake.handlers.has('x')).toBe(false);
    expect(fake.unlistened()).toBe(1);
    expect(seen).toEqual([]);
  });

  it('tells whether the page runs inside the shell', () => {
    expect(isInsideShell({})).toBe(false);
    expect(isInsideShell({ __QUENDLE__: fakeShell().shell })).toBe(true);
  });
});
