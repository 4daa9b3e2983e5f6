// The pages' only way to the native side. The shell injects `window.__QUENDLE__`
// at document start in both windows; this module gives it types and one place
// to fail when it is missing (a page opened outside the application).
// Pages only listen: nothing on a page emits events.

/** The object the shell injects. */
export interface QuendleShell {
  /** Calls a command. Resolves with its reply; rejects with the error JSON value as sent. */
  invoke(cmd: string, args?: object): Promise<unknown>;
  /**
   * Registers a handler for an event (through "shell:event|listen" with {event}).
   * Resolves once registered, with a function that unregisters it
   * (through "shell:event|unlisten" with {id}).
   */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __QUENDLE__?: QuendleShell;
  }
}

export type Unlisten = () => void;
export type ShellHost = { __QUENDLE__?: QuendleShell };

/** The bridge as the pages use it. */
export interface Bridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** Like listen, but the handler runs for the first event only and the registration is then dropped. */
  once(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

export class BridgeUnavailableError extends Error {
  constructor() {
    super('The Quendle shell bridge is not available in this page.');
    this.name = 'BridgeUnavailableError';
  }
}

function defaultHost(): ShellHost {
  return typeof window === 'undefined' ? {} : window;
}

function shellOf(host: ShellHost): QuendleShell {
  const shell = host.__QUENDLE__;
  if (!shell || typeof shell.invoke !== 'function' || typeof shell.listen !== 'function') {
    throw new BridgeUnavailableError();
  }
  return shell;
}

/** True when the page runs inside the application (the shell injected its bridge). */
export function isInsideShell(host: ShellHost = defaultHost()): boolean {
  return host.__QUENDLE__ != null;
}

/**
 * Wraps the injected global (or a stand-in host in tests). Without the global
 * every call rejects with BridgeUnavailableError instead of throwing a
 * TypeError somewhere inside a page.
 */
export function createBridge(host: ShellHost = defaultHost()): Bridge {
  const listen = (event: string, handler: (payload: unknown) => void): Promise<Unlisten> => {
    try {
      return shellOf(host).listen(event, handler);
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return {
    invoke(cmd, args) {
      try {
        const shell = shellOf(host);
        return args === undefined ? shell.invoke(cmd) : shell.invoke(cmd, args);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen,
    async once(event, handler) {
      // The event may arrive before the registration has resolved: the handler
      // still runs once, and the registration is dropped as soon as it exists.
      let fired = false;
      let unlisten: Unlisten | null = null;
      let dropped = false;
      const drop = () => {
        if (dropped || unlisten === null) return;
        dropped = true;
        unlisten();
      };
      unlisten = await listen(event, (payload) => {
        if (fired) return;
        fired = true;
        drop();
        handler(payload);
      });
      if (fired) drop();
      return () => {
        fired = true;
        drop();
      };
    },
  };
}
