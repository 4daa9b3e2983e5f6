// One queue per native setting. It keeps at most one request pending, never
// resends the value last applied, retries a failed send three times and then
// waits for an explicit retry (the controller's window focus), so a render
// can push every setting on every change and only what changed goes out.

export type NativeSyncState = 'applying' | 'saved' | 'error';

export const NEWER_VALUE_MESSAGE = 'A newer value replaced this request';
export const SYNC_CLOSED_MESSAGE = 'Native sync closed';
export const RETRY_DELAYS_MS: readonly number[] = [100, 400, 1000];

interface PendingRequest {
  value: unknown;
  key: string;
  attempts: number;
  settled: boolean;
  promise: Promise<void>;
  resolve: () => void;
  reject: (error: unknown) => void;
}

export interface NativeSettingQueueOptions {
  apply: (value: unknown) => Promise<unknown>;
  onStatus: (status: NativeSyncState) => void;
  retryDelaysMs?: readonly number[];
}

export class NativeSettingQueue {
  private pending: PendingRequest | null = null;
  private lastAppliedKey: string | null = null;
  private inFlight = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private readonly apply: (value: unknown) => Promise<unknown>;
  private readonly onStatus: (status: NativeSyncState) => void;
  private readonly delays: readonly number[];

  constructor(options: NativeSettingQueueOptions) {
    this.apply = options.apply;
    this.onStatus = options.onStatus;
    this.delays = options.retryDelaysMs ?? RETRY_DELAYS_MS;
  }

  set(value: unknown): Promise<void> {
    if (this.closed) return Promise.reject(new Error(SYNC_CLOSED_MESSAGE));
    const key = JSON.stringify(value) ?? 'null';
    if (this.pending && this.pending.key === key) return this.pending.promise;
    this.clearRetry();
    if (this.pending) this.fail(this.pending, new Error(NEWER_VALUE_MESSAGE));
    const request = this.newRequest(value, key);
    this.pending = request;
    if (key === this.lastAppliedKey && !this.inFlight) {
      this.succeed(request);
    } else {
      this.pump();
    }
    return request.promise;
  }

  /** Sends a value that exhausted its retries once more, as a fresh request. */
  retry(): void {
    const request = this.pending;
    if (!request || this.inFlight || this.retryTimer !== null || request.key === this.lastAppliedKey) return;
    this.pending = null;
    this.set(request.value).catch(() => {});
  }

  destroy(): void {
    this.closed = true;
    this.clearRetry();
    if (this.pending) this.fail(this.pending, new Error(SYNC_CLOSED_MESSAGE));
  }

  private pump(): void {
    const request = this.pending;
    if (this.closed || this.inFlight || !request || request.settled) return;
    if (request.key === this.lastAppliedKey) {
      this.succeed(request);
      return;
    }
    this.lastAppliedKey = null;
    this.onStatus('applying');
    this.inFlight = true;
    let sent: Promise<unknown>;
    try {
      sent = Promise.resolve(this.apply(request.value));
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      () => {
        this.lastAppliedKey = request.key;
        if (this.pending === request) this.succeed(request);
        this.afterSend(request);
      },
      (error: unknown) => {
        if (this.pending === request && !this.closed) {
          this.onStatus('error');
          const delay = this.delays[request.attempts];
          request.attempts += 1;
          if (delay === undefined) {
            // Kept pending (settled) so that renders do not resend it and
            // `retry` can find it.
            this.settle(request, error);
          } else {
            this.retryTimer = setTimeout(() => {
              this.retryTimer = null;
              this.pump();
            }, delay);
          }
        }
        this.afterSend(request);
      },
    );
  }

  private afterSend(request: PendingRequest): void {
    this.inFlight = false;
    if (this.pending && this.pending !== request) this.pump();
  }

  private succeed(request: PendingRequest): void {
    this.onStatus('saved');
    if (this.pending === request) this.pending = null;
    if (!request.settled) {
      request.settled = true;
      request.resolve();
    }
  }

  private fail(request: PendingRequest, error: unknown): void {
    if (this.pending === request) this.pending = null;
    this.settle(request, error);
  }

  private settle(request: PendingRequest, error: unknown): void {
    if (request.settled) return;
    request.settled = true;
    request.reject(error);
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private newRequest(value: unknown, key: string): PendingRequest {
    let resolve!: () => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    // Callers may drop the promise (a render does); a rejection must not
    // surface as unhandled because of that.
    promise.catch(() => {});
    return { value, key, attempts: 0, settled: false, promise, resolve, reject };
  }
}
