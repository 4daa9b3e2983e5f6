// Stands in for the account refresher until website sign-in is built: no
// account is ever held, so there is nothing to refresh.
import type { AccountRefresher } from '../seam/auth';

export function createPlaceholderAccountRefresher(): AccountRefresher {
  return {
    refresh: () => Promise.resolve(),
    invalidate() {},
  };
}
