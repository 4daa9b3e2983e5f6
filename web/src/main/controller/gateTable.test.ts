import { describe, expect, it } from 'vitest';
import type { AuthGateState } from '../seam/gate';
import { deviceActivationOf, nativeGateFor, targetViewFor } from './gateTable';
import { onboarding, ready } from './testHarness';

describe('the readiness gate table', () => {
  const rows: [string, AuthGateState, ReturnType<typeof nativeGateFor>, string | null][] = [
    ['loading', { status: 'loading' }, { blockReason: 'checking_session', localScopeId: null }, null],
    ['syncing', { status: 'syncing' }, { blockReason: 'account_syncing', localScopeId: null }, null],
    ['sync_error', { status: 'sync_error', retrying: true, message: 'm' }, { blockReason: 'account_sync_failed', localScopeId: null }, null],
    ['signed_out', { status: 'signed_out', reason: 'unauthorized' }, { blockReason: 'sign_in_required', localScopeId: null }, 'auth'],
    ['error', { status: 'error', message: 'm' }, { blockReason: 'sign_in_required', localScopeId: null }, null],
    ['ready, setup to do', ready('a', { completed: false }), { blockReason: 'setup_required', localScopeId: 'a-scope' }, 'onboarding'],
    ['ready, activated but profile unanswered', ready('a', { activated: true }), { blockReason: 'setup_required', localScopeId: 'a-scope' }, 'onboarding'],
    ['ready, done', ready('a', { completed: true }), { blockReason: null, localScopeId: 'a-scope' }, 'home'],
    ['ready, deferred', ready('a', { deferred: true }), { blockReason: null, localScopeId: 'a-scope' }, 'home'],
  ];
  for (const [name, state, push, view] of rows) {
    it(name, () => {
      expect(nativeGateFor(state)).toEqual(push);
      expect(targetViewFor(state)).toBe(view);
    });
  }

  it('summarises the device setup for the store', () => {
    expect(deviceActivationOf(onboarding('s', { deferred: true }))).toEqual({
      version: 1,
      currentStep: 'permissions',
      keyboardPermissionsGranted: false,
      microphonePassed: false,
      fnShortcutPassed: false,
      inputMonitoringRestartAttempted: false,
      completedAt: '2025-02-01T00:00:00Z',
    });
    expect(deviceActivationOf(onboarding('s', { completed: true }))).toMatchObject({
      currentStep: 'shortcut',
      fnShortcutPassed: true,
      completedAt: '2025-01-01T00:00:00Z',
    });
  });
});
