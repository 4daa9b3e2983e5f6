// A fake of the global the shell injects (`window.__QUENDLE__`), for page
// tests: it records every call, answers from a script per command, delivers
// events to the registered handlers and counts registrations. Test-only.
import type { QuendleShell, ShellHost } from '../shared/bridge';

export interface FakeCall {
  cmd: string;
  /** The arguments object, or undefined when the page passed none. */
  args: unknown;
}

/** A reply the test settles itself. */
export interface Deferred {
  readonly promise: Promise<unknown>;
  resolve(value?: unknown): void;
  reject(error: unknown): void;
  readonly settled: boolean;
}

type Reply =
  | { kind: 'value'; value: unknown | ((args: unknown) => unknown) }
  | { kind: 'error'; error: unknown }
  | { kind: 'deferred'; deferred: Deferred };

export interface FakeBridge {
  /** The object to install as `window.__QUENDLE__` (or pass to createBridge as the host's). */
  readonly shell: QuendleShell;
  readonly host: ShellHost;
  /** Every invoke in order. */
  readonly calls: FakeCall[];
  /** The arguments of every call of one command, in order. */
  callsOf(cmd: string): unknown[];
  /** Every call of cmd from now on resolves with value (or value(args) when it is a function). */
  reply(cmd: string, value: unknown | ((args: unknown) => unknown)): void;
  /** Every call of cmd from now on rejects with error. */
  reject(cmd: string, error: unknown): void;
  /** The next call of cmd only (queued before the standing reply). */
  replyOnce(cmd: string, value: unknown | ((args: unknown) => unknown)): void;
  rejectOnce(cmd: string, error: unknown): void;
  /** The next call of cmd waits for the returned handle. */
  defer(cmd: string): Deferred;
  /** Registrations of event fail with error from now on. */
  failListen(event: string, error: unknown): void;
  /** Calls every handler registered for event, in order; returns how many ran. */
  emit(event: string, payload?: unknown): number;
  /** Handlers currently registered for event. */
  listenerCount(event: string): number;
  readonly listenCount: number;
  readonly unlistenCount: number;
  /** Sets `__QUENDLE__` on target (default window); returns the undo. */
  install(target?: ShellHost): () => void;
}

export function deferred(): Deferred {
  let resolve!: (value: unknown) => void;
  let reject!: (error: unknown) => void;
  let settled = false;
  const promise = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return {
    promise,
    resolve(value) {
      settled = true;
      resolve(value);
    },
    reject(error) {
      settled = true;
      reject(error);
    },
    get settled() {
      return settled;
    },
  };
}

/**
 * A command without a scripted reply rejects with `no reply scripted for "cmd"`,
 * so a page calling something the test did not expect fails loudly.
 */
export function createFakeBridge(): FakeBridge {
  const calls: FakeCall[] = [];
  const standing = new Map<string, Reply>();
  const queued = new Map<string, Reply[]>();
  const listenFailures = new Map<string, unknown>();
  const handlers = new Map<string, Array<(payload: unknown) => void>>();
  let listenCount = 0;
  let unlistenCount = 0;

  const enqueue = (cmd: string, reply: Reply) => {
    const list = queued.get(cmd) ?? [];
    list.push(reply);
    queued.set(cmd, list);
  };

  const answer = (cmd: string, args: unknown): Promise<unknown> => {
    const reply = queued.get(cmd)?.shift() ?? standing.get(cmd);
    if (reply === undefined) return Promise.reject(`no reply scripted for "${cmd}"`);
    switch (reply.kind) {
      case 'error':
        return Promise.reject(reply.error);
      case 'deferred':
        return reply.deferred.promise;
      case 'value':
        try {
          return Promise.resolve(typeof reply.value === 'function' ? reply.value(args) : reply.value);
        } catch (error) {
          return Promise.reject(error);
        }
    }
  };

  const shell: QuendleShell = {
    invoke(cmd: string, args?: object) {
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    listen(event, handler) {
      if (listenFailures.has(event)) return Promise.reject(listenFailures.get(event));
      listenCount += 1;
      const list = handlers.get(event) ?? [];
      list.push(handler);
      handlers.set(event, list);
      let active = true;
      return Promise.resolve(() => {
        if (!active) return;
        active = false;
        unlistenCount += 1;
        const current = handlers.get(event) ?? [];
        current.splice(current.indexOf(handler), 1);
      });
    },
  };

  return {
    shell,
    host: { __QUENDLE__: shell },
    calls,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    reply: (cmd, value) => void standing.set(cmd, { kind: 'value', value }),
    reject: (cmd, error) => void standing.set(cmd, { kind: 'error', error }),
    replyOnce: (cmd, value) => enqueue(cmd, { kind: 'value', value }),
    rejectOnce: (cmd, error) => enqueue(cmd, { kind: 'error', error }),
    defer(cmd) {
      const handle = deferred();
      enqueue(cmd, { kind: 'deferred', deferred: handle });
      return handle;
    },
    failListen: (event, error) => void listenFailures.set(event, error),
    emit(event, payload) {
      const list = [...(handlers.get(event) ?? [])];
      for (const handler of list) handler(payload);
      return list.length;
    },
    listenerCount: (event) => handlers.get(event)?.length ?? 0,
    get listenCount() {
      return listenCount;
    },
    get unlistenCount() {
      return unlistenCount;
    },
    install(target: ShellHost = window) {
      const had = Object.hasOwn(target, '__QUENDLE__');
      const previous = target.__QUENDLE__;
      target.__QUENDLE__ = shell;
      return () => {
        if (had) target.__QUENDLE__ = previous;
        else delete target.__QUENDLE__;
      };
    },
  };
}
