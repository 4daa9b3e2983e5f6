// Builds a controller over the fake shell bridge for the controller's tests:
// a sign-in gate and a session coordinator the test drives, and every native
// command answered the way the native side answers it when all is well.
// Test-only: never imported by page code.
import { createBridge } from '../../shared';
import { createFakeBridge, type FakeBridge } from '../../testing/fakeBridge';
import { pageModules, type PageModules } from '../modules';
import { createPageShellKit } from '../pageShellKit';
import { createPlaceholderAuthGate } from '../placeholders/authGate';
import { createPlaceholderCallbackBroker } from '../placeholders/callbackBroker';
import { createPlaceholderSessionCoordinator } from '../placeholders/sessionCoordinator';
import { createPlaceholderSignInClient } from '../placeholders/signInClient';
import type { PageAccount } from '../seam/auth';
import type { AuthGate, AuthGateState } from '../seam/gate';
import type { OnboardingState } from '../seam/onboarding';
import type { SessionCoordinator, SessionHealth } from '../seam/session';
import { startController, type Controller } from './controller';
import { SETTING_COMMANDS } from './settingQueues';
import type { ModalOptions, ShellKit } from './shellKit';
import type { UiState } from './store';
import { vi } from 'vitest';

export function account(id: string, scope = `${id}-scope`, syncedAt = '2025-03-01T00:00:00.000Z'): PageAccount {
  return {
    id,
    localScopeId: scope,
    email: `${id}@example.com`,
    displayName: null,
    avatarUrl: null,
    emailVerified: true,
    status: 'active',
    currentSessionId: id,
    authMode: 'website_pkce',
    syncedAt,
  };
}

export function onboarding(scope: string, progress: { completed?: boolean; deferred?: boolean; activated?: boolean } = {}): OnboardingState {
  const activated = progress.activated ?? progress.completed ?? false;
  const passed = activated ? 'passed' : 'not_started';
  return {
    contractVersion: 1,
    accountId: scope,
    installationDeviceId: 'device-1',
    currentStep: activated ? (progress.completed ? 'complete' : 'role') : 'permissions',
    server: {
      contract_version: 1,
      user: {
        persisted: true,
        revision: 1,
        role: null,
        industry: null,
        acquisition_source: null,
        completed_at: progress.completed ? '2025-01-01T00:00:00Z' : null,
      },
      device: {
        id: 'device-1',
        activation_contract_version: 1,
        persisted: true,
        revision: 1,
        steps: { permissions: passed, microphone_test: passed, shortcut_test: passed, first_dictation: passed },
        device_activated: activated,
        device_activated_at: activated ? '2025-01-01T00:00:00Z' : null,
      },
      first_dictation: {
        attempt_budget: {
          window_kind: 'rolling',
          window_seconds: 86400,
          attempts_used: 0,
          attempts_remaining: 3,
          next_retry_at: null,
          as_of: '2025-01-01T00:00:00Z',
        },
      },
    },
    attemptBudget: { status: 'unknown', lastKnown: null },
    firstDictationAttempt: { status: 'idle' },
    firstDictationFailure: null,
    firstDictationInsertionFailureCode: null,
    deferral: progress.deferred ? { status: 'deferred', reason: 'user_skipped', deferredAt: '2025-02-01T00:00:00Z' } : { status: 'none' },
    deviceCompletionRequest: activated ? 'confirmed' : 'idle',
    userCompletionRequest: progress.completed ? 'confirmed' : 'idle',
  };
}

export function ready(id: string, progress: Parameters<typeof onboarding>[1] = { completed: true }, scope = `${id}-scope`): AuthGateState {
  return { status: 'ready', account: account(id, scope), onboarding: onboarding(scope, progress) };
}

/** A gate whose state the test sets. */
export class TestGate {
  state: AuthGateState = { status: 'loading' };
  readonly refresh = vi.fn(async () => {});
  readonly destroyed = vi.fn();
  private readonly listeners = new Set<(state: AuthGateState) => void>();

  readonly gate: AuthGate = {
    ...createPlaceholderAuthGate(),
    getState: () => this.state,
    subscribe: (listener) => {
      this.listeners.add(listener);
      return () => this.listeners.delete(listener);
    },
    refresh: this.refresh,
    destroy: this.destroyed,
  };

  set(next: AuthGateState): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}

export class TestCoordinator {
  health: SessionHealth = { status: 'checking' };
  readonly invalidate = vi.fn(async () => true);
  private readonly listeners = new Set<(health: SessionHealth) => void>();

  readonly coordinator: SessionCoordinator = {
    ...createPlaceholderSessionCoordinator(),
    getHealth: () => this.health,
    subscribe: (listener) => {
      this.listeners.add(listener);
      return () => this.listeners.delete(listener);
    },
    invalidate: this.invalidate,
  };

  set(next: SessionHealth): void {
    this.health = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}

/** A shell kit that records what the controller asks of it, with plain elements. */
export function createTestKit(): ShellKit & {
  renders: string[];
  /** Renders that began while another was still running. */
  nested: number;
  modals: { title: string; close(): void }[];
  toasts: string[];
} {
  const renders: string[] = [];
  let rendering = false;
  const modals: { title: string; close(): void }[] = [];
  const toasts: string[] = [];
  const shell = (root: HTMLElement, kind: string) => {
    const content = document.createElement('div');
    content.dataset.shell = kind;
    root.replaceChildren(content);
    return { content, scrollToTop() {}, destroy: () => content.remove() };
  };
  const kit = {
    renders,
    nested: 0,
    modals,
    toasts,
    createAppShell: (root: HTMLElement) => ({
      ...shell(root, 'app'),
      setSearchQuery() {},
      render: (state: UiState) => {
        // Every render draws the shell first and offers the prompt last.
        if (rendering) kit.nested += 1;
        rendering = true;
        renders.push(`app:${state.activeView}`);
      },
    }),
    createOnboardingShell: (root: HTMLElement) => ({
      ...shell(root, 'onboarding'),
      renderSessionHealth: (health: SessionHealth) => {
        if (rendering) kit.nested += 1;
        rendering = true;
        renders.push(`onboarding:${health.status}`);
      },
    }),
    openModal(options: ModalOptions) {
      const element = document.createElement('dialog');
      element.append(options.body);
      document.body.append(element);
      let open = true;
      const modal = {
        title: options.title,
        close() {
          if (!open) return;
          open = false;
          element.remove();
          options.onClose?.();
        },
      };
      modals.push(modal);
      return { element, close: modal.close };
    },
    showToast: (message: string) => void toasts.push(message),
    renderIcons() {},
    offerPermissionPrompt() {
      rendering = false;
    },
    destroy() {},
  };
  return kit;
}

export const SETTING_COMMAND_NAMES: readonly string[] = Object.values(SETTING_COMMANDS);

/** Every command the controller sends on a good day, answered as the native side does. */
export function scriptedFake(): FakeBridge {
  const fake = createFakeBridge();
  for (const command of SETTING_COMMAND_NAMES) fake.reply(command, null);
  fake.reply('analytics_set_context', null);
  fake.reply('analytics_owner', 'owner-1');
  fake.reply('shell:app|version', '0.1.13');
  fake.reply('list_pending_dictation_results', []);
  fake.reply('ack_dictation_result', true);
  fake.reply('keyboard_permission_status', { accessibility: true, input_monitoring: true, iohid_status: 2 });
  fake.reply('set_fn_capture_lease', true);
  return fake;
}

export interface Harness {
  fake: FakeBridge;
  gate: TestGate;
  coordinator: TestCoordinator;
  kit: ReturnType<typeof createTestKit>;
  root: HTMLElement;
  controller: Controller;
  /** Settles replies, queue pumps and zero-delay timers. */
  settle(): Promise<void>;
}

export async function startHarness(
  options: { fake?: FakeBridge; insideShell?: boolean; modules?: Partial<PageModules>; gate?: TestGate } = {},
): Promise<Harness> {
  document.body.replaceChildren();
  const root = document.createElement('div');
  root.id = 'app';
  document.body.append(root);
  const fake = options.fake ?? scriptedFake();
  const gate = options.gate ?? new TestGate();
  const coordinator = new TestCoordinator();
  const kit = createTestKit();
  const insideShell = options.insideShell ?? true;
  const controller = await startController({
    root,
    bridge: createBridge(insideShell ? fake.host : {}),
    insideShell,
    websiteAuth: insideShell
      ? { native: createPlaceholderSignInClient(), callbacks: createPlaceholderCallbackBroker(), destroy() {} }
      : null,
    modules: {
      ...pageModules,
      createAuthGate: () => gate.gate,
      createSessionCoordinator: () => coordinator.coordinator,
      ...options.modules,
    },
    kit,
    window,
  });
  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await vi.advanceTimersByTimeAsync(0);
  };
  await settle();
  return { fake, gate, coordinator, kit, root, controller, settle };
}

/** A native pending result as "native-dictation-result" carries it. */
export function pendingPayload(scope: string, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    localScopeId: scope,
    producerId: 'proc-1',
    sessionId: 1,
    resultId: 'r1',
    generation: 1,
    revision: 1,
    final: true,
    regenerated: false,
    authEpoch: '1',
    mode: 'dictation',
    transcript: 'hello there',
    delivery: 'inserted',
    durationMs: 1000,
    completedAtMs: Date.parse('2025-03-01T10:00:00Z'),
    ...overrides,
  };
}

/** A controller over the real shell, inside the application, with a gate the test drives. */
export async function startOverPageShell(
  fake: FakeBridge,
  gate: TestGate,
  options: { websiteAuth?: boolean } = {},
): Promise<{ root: HTMLElement; controller: Controller }> {
  const root = document.createElement('div');
  root.id = 'app';
  document.body.append(root);
  const bridge = createBridge(fake.host);
  const controller = await startController({
    root,
    bridge,
    insideShell: true,
    websiteAuth:
      options.websiteAuth === false
        ? null
        : { native: createPlaceholderSignInClient(), callbacks: createPlaceholderCallbackBroker(), destroy() {} },
    modules: { ...pageModules, createAuthGate: () => gate.gate },
    kit: createPageShellKit(bridge),
    window,
  });
  return { root, controller };
}
