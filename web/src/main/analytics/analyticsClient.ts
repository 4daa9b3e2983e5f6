// The page's side of usage analytics. Analytics never blocks or fails a user
// action: every command failure is swallowed here.

/** What the native side accepts as the analytics context. */
export interface AnalyticsContext {
  app_locale: 'en' | 'zh-CN';
}

export interface AnalyticsClient {
  /** The analytics owner id, or null when unknown (also after `dispose`). */
  owner(): Promise<string | null>;
  setContext(context: AnalyticsContext): Promise<void>;
  dispose(): void;
}

export interface AnalyticsInvoker {
  invoke(cmd: string, args?: object): Promise<unknown>;
}

export function createAnalyticsClient(bridge: AnalyticsInvoker): AnalyticsClient {
  let disposed = false;
  return {
    async owner() {
      if (disposed) return null;
      try {
        const reply = await bridge.invoke('analytics_owner');
        return !disposed && typeof reply === 'string' && reply !== '' ? reply : null;
      } catch {
        return null;
      }
    },
    async setContext(context) {
      if (disposed) return;
      try {
        await bridge.invoke('analytics_set_context', { context });
      } catch {
        // A context the native side refuses only loses this update.
      }
    },
    dispose() {
      disposed = true;
    },
  };
}

/** Outside the application there is nobody to report to. */
export function createInertAnalyticsClient(): AnalyticsClient {
  return {
    owner: async () => null,
    setContext: async () => {},
    dispose() {},
  };
}

/** Sends the context only when it differs from the last one sent. */
export function createContextSync(client: AnalyticsClient): { sync(context: AnalyticsContext): void } {
  let lastSent: string | null = null;
  return {
    sync(context) {
      const text = JSON.stringify(context);
      if (text === lastSent) return;
      lastSent = text;
      void client.setContext(context);
    },
  };
}
