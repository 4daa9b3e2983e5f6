// The page's record of the signed-in account, built from the native account
// (already shape-checked by the sign-in client).
import type { NativeDesktopAccount, PageAccount } from '../seam/auth';

export function pageAccountOf(account: NativeDesktopAccount): PageAccount {
  if (!Number.isFinite(Date.parse(account.syncedAt))) {
    throw new Error('Native desktop account has an invalid sync timestamp');
  }
  return {
    id: account.id,
    localScopeId: account.localScopeId,
    email: account.email,
    displayName: account.displayName,
    avatarUrl: account.avatarUrl,
    emailVerified: true,
    status: 'active',
    currentSessionId: account.id,
    authMode: 'website_pkce',
    syncedAt: account.syncedAt,
  };
}
