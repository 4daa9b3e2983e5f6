// What the website sign-in modules offer the controller: the native sign-in
// client, the callback broker and router, and the account refresher.
import type { Bridge } from '../../shared';
import type { UiStore } from '../controller/store';

/** The signed-in account as the page holds it. */
export interface PageAccount {
  id: string;
  localScopeId: string;
  email: string;
  displayName: string | null;
  avatarUrl: string | null;
  emailVerified: true;
  status: 'active';
  currentSessionId: string;
  authMode: 'website_pkce';
  syncedAt: string;
}

/** The account as the native account command answers it, after its shape checks. */
export interface NativeDesktopAccount {
  id: string;
  localScopeId: string;
  email: string;
  syncedAt: string;
  displayName: string | null;
  avatarUrl: string | null;
}

export interface BeginWebsiteAuthResult {
  attemptId: string;
  authorizeUrl: string;
  expiresAtMs: number;
}

export interface CompleteWebsiteAuthResult {
  account: NativeDesktopAccount;
  accessExpiresAtMs: number;
  refreshExpiresAtMs: number;
}

export interface ValidAccessToken {
  accessToken: string;
  accountId: string;
  localScopeId: string;
  deviceId: string;
  accessExpiresAtMs: number;
}

export interface LogoutResult {
  remoteRevoked: boolean;
  cleared: boolean;
}

/** `websiteAuth.native`: one operation per native sign-in, token, account and logout command. */
export interface NativeSignInClient {
  begin(serverId: string, method: 'google' | 'email'): Promise<BeginWebsiteAuthResult>;
  complete(callbackUrl: string): Promise<CompleteWebsiteAuthResult>;
  reopen(attemptId: string): Promise<void>;
  cancel(attemptId: string | null): Promise<void>;
  getValidAccessToken(serverId: string, rejectedAccessToken: string | null): Promise<ValidAccessToken>;
  getAccount(serverId: string): Promise<NativeDesktopAccount>;
  logout(serverId: string, expectedAccessToken: string | null): Promise<LogoutResult>;
}

export type BrokerMessage =
  | { type: 'processing' }
  | { type: 'complete'; result: CompleteWebsiteAuthResult }
  | { type: 'error'; error: unknown }
  | { type: 'account_refresh' };

/** `websiteAuth.callbacks`. */
export interface CallbackBroker {
  publish(message: BrokerMessage): void;
  subscribe(listener: (message: BrokerMessage) => void, filter?: (message: BrokerMessage) => boolean): () => void;
  clear(): void;
}

export interface CallbackRouterCallbacks {
  complete(result: CompleteWebsiteAuthResult): void;
  error(error: unknown): void;
  processing(): void;
  accountRefresh(): void;
}

export interface CallbackRouter {
  start(callbacks: CallbackRouterCallbacks): Promise<void>;
  destroy(): void;
}

/** What the bootstrap hands the controller inside the shell. */
export interface WebsiteAuth {
  native: NativeSignInClient;
  callbacks: CallbackBroker;
  /** Destroys the callback router. */
  destroy(): void;
}

export interface CallbackRouterOptions {
  native: NativeSignInClient;
  bridge: Bridge;
}

export interface AccountRefresher {
  refresh(accountId: string, localScopeId: string): Promise<void>;
  invalidate(): void;
}

export interface AccountRefresherOptions {
  store: UiStore;
  native: NativeSignInClient | null;
  serverId: string;
  /** The account the page holds now, or null. */
  activeAccount(): { id: string; localScopeId: string } | null;
  isGone(): boolean;
  onUnauthorized(): void;
  /** Runs the callback after the delay; the answer cancels it. */
  schedule(callback: () => void, delayMs: number): () => void;
}
