// What the website-session coordinator offers the controller.
import type { NativeSignInClient } from './auth';

export type SessionHealth =
  | { status: 'checking' }
  | { status: 'retry_wait'; retryAt: number }
  | { status: 'ready'; checkedAt: number }
  | { status: 'unauthorized' }
  | { status: 'error' };

export interface SessionView {
  accessToken: string;
  sessionId: string;
  expiresAt: string;
}

export type FetchFunction = (input: string, init?: RequestInit) => Promise<Response>;

export interface SessionCoordinator {
  getHealth(): SessionHealth;
  subscribe(listener: (health: SessionHealth) => void): () => void;
  read(): Promise<SessionView>;
  validate<T>(task: (accessToken: string) => Promise<T>): Promise<T>;
  authenticatedFetch: FetchFunction;
  /** Installs the periodic check; only the first call counts. */
  startBackgroundValidation(task: () => Promise<unknown>): void;
  logout(): Promise<{ remoteRevoked: boolean }>;
  /** Clears the session if it is still the last one handed out; answers whether it did. */
  invalidate(): Promise<boolean>;
  destroy(): void;
}

export interface SessionCoordinatorOptions {
  serverId: string;
  native: NativeSignInClient | null;
  /** The page's fetch, aborted when the page unloads. */
  fetch: FetchFunction;
  window: Window;
  document: Document;
  now(): number;
  random(): number;
  isOnline(): boolean;
}
