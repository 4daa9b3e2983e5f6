// Stands in for the sign-in gate until it is built: it stays "loading", so
// the native readiness gate stays closed with "checking_session" and the page
// shows the sign-in view.
import type { AuthGate, AuthGateState } from '../seam/gate';

const unavailable = () => Promise.reject(new Error('Sign-in is not available in this build'));

export function createPlaceholderAuthGate(): AuthGate {
  const state: AuthGateState = { status: 'loading' };
  return {
    getState: () => state,
    subscribe: () => () => {},
    refresh: () => Promise.resolve(),
    signOut: () => Promise.resolve(undefined),
    confirmDeviceStep: unavailable,
    submitFirstDictation: unavailable,
    submitProfileSelection: unavailable,
    completeUserSetup: unavailable,
    retryFirstDictation: unavailable,
    retryDeviceActivation: unavailable,
    restartOnboarding: unavailable,
    dispatchLocal: () => undefined,
    destroy() {},
  };
}
