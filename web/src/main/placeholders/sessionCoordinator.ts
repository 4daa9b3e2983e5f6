// Stands in for the website-session coordinator until it is built: the
// health stays "checking" and no session is ever handed out.
import type { SessionCoordinator, SessionHealth } from '../seam/session';

const unavailable = () => Promise.reject(new Error('Website sessions are not available in this build'));

export function createPlaceholderSessionCoordinator(): SessionCoordinator {
  const health: SessionHealth = { status: 'checking' };
  return {
    getHealth: () => health,
    subscribe: () => () => {},
    read: unavailable,
    validate: unavailable,
    authenticatedFetch: unavailable,
    startBackgroundValidation() {},
    logout: unavailable,
    invalidate: () => Promise.resolve(false),
    destroy() {},
  };
}
