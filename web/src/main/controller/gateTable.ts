// How the sign-in gate's state maps onto the native readiness gate and onto
// the view the page shows.
import type { AuthGateState } from '../seam/gate';
import type { DeviceActivation, OnboardingState } from '../seam/onboarding';
import type { ActiveView } from './store';

export type BlockReason = 'checking_session' | 'account_syncing' | 'account_sync_failed' | 'sign_in_required' | 'setup_required';

export interface NativeGatePush {
  blockReason: BlockReason | null;
  localScopeId: string | null;
}

/** The account's local scope: every per-account store keys on it. */
export function accountScope(account: { id: string; localScopeId?: string | null }): string {
  return account.localScopeId || account.id;
}

/**
 * Onboarding no longer holds the user back when it is deferred or the user
 * completed setup (a completed user on a new device may dictate while that
 * device is still being activated).
 */
export function onboardingIsDone(onboarding: OnboardingState): boolean {
  return onboarding.deferral.status === 'deferred' || onboarding.server.user.completed_at !== null;
}

export function nativeGateFor(state: AuthGateState): NativeGatePush {
  switch (state.status) {
    case 'loading':
      return { blockReason: 'checking_session', localScopeId: null };
    case 'syncing':
      return { blockReason: 'account_syncing', localScopeId: null };
    case 'sync_error':
      return { blockReason: 'account_sync_failed', localScopeId: null };
    case 'signed_out':
    case 'error':
      return { blockReason: 'sign_in_required', localScopeId: null };
    case 'ready':
      return {
        blockReason: onboardingIsDone(state.onboarding) ? null : 'setup_required',
        localScopeId: accountScope(state.account),
      };
  }
}

/** The view a gate state sends the page to, or null while it is settling. */
export function targetViewFor(state: AuthGateState): ActiveView | null {
  switch (state.status) {
    case 'signed_out':
      return 'auth';
    case 'ready':
      return onboardingIsDone(state.onboarding) ? 'home' : 'onboarding';
    default:
      return null;
  }
}

export function deviceActivationOf(onboarding: OnboardingState): DeviceActivation {
  const device = onboarding.server.device;
  const step = onboarding.currentStep;
  return {
    version: 1,
    currentStep: step === 'permissions' ? 'permissions' : step === 'microphone_test' ? 'microphone' : 'shortcut',
    keyboardPermissionsGranted: device.steps.permissions === 'passed',
    microphonePassed: device.steps.microphone_test === 'passed',
    fnShortcutPassed: device.steps.shortcut_test === 'passed',
    inputMonitoringRestartAttempted: false,
    completedAt:
      device.device_activated_at ?? (onboarding.deferral.status === 'deferred' ? onboarding.deferral.deferredAt : null),
  };
}

export type SetupKind = 'initial' | 'additional_device' | 'replay' | 'unknown';

/** Whether this setup is a user's first, a replay of completed setup, or another device of a set-up user. */
export function setupKindOf(onboarding: OnboardingState): SetupKind {
  if (onboarding.replayingCompletedSetup) return 'replay';
  if (onboarding.server.user.completed_at === null) return 'initial';
  if (onboarding.server.device.device_activated) return 'unknown';
  return 'additional_device';
}
