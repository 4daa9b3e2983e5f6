// The keyboard client: keeps the store's keyboard record current from the
// native permission status and the Fn events, polls the permissions while a
// view asks for it, and holds the Fn capture lease while a page handler
// wants Fn and the main window has focus.
import type { Bridge, Unlisten } from '../../shared';
import type { UiStore } from '../controller/store';
import type { FnCaptureHandler, KeyboardClient, KeyboardClientOptions, KeyboardState } from '../seam/keyboard';

export const KEYBOARD_EVENTS = [
  'shortcut-state',
  'fn-capture-active',
  'fn-space-captured',
  'fn-left-shift-captured',
  'fn-hid-listener-unavailable',
  'fn-hid-listener-ready',
  'keyboard-listener-unavailable',
  'keyboard-listener-restarting',
] as const;

export const KEYBOARD_UNAVAILABLE = 'Keyboard access unavailable';
export const RESTART_TO_FINISH = 'Restart Quendle to finish Input Monitoring access';

const POLL_MS = 1_000;
const LEASE_MS = 1_000;
const FN_LISTENER_READY = 2;

export interface PermissionStatus {
  accessibility: boolean;
  input_monitoring: boolean;
  iohid_status: number;
}

export function readPermissionStatus(value: unknown): PermissionStatus | null {
  if (value === null || typeof value !== 'object') return null;
  const { accessibility, input_monitoring, iohid_status } = value as Record<string, unknown>;
  if (typeof accessibility !== 'boolean' || typeof input_monitoring !== 'boolean' || !Number.isInteger(iohid_status)) {
    return null;
  }
  return { accessibility, input_monitoring, iohid_status: iohid_status as number };
}

function listenerMessage(iohidStatus: number): string {
  switch (iohidStatus) {
    case FN_LISTENER_READY:
      return 'Fn capture ready';
    case 3:
      return 'Keyboard listener unavailable';
    case 4:
      return 'Fn key not found';
    default:
      return 'Connecting Fn capture';
  }
}

/** The keyboard record after a permission status. */
export function keyboardWithStatus(keyboard: KeyboardState, status: PermissionStatus): KeyboardState {
  const accessibility = status.accessibility;
  const inputMonitoring = status.input_monitoring;
  const inputMonitoringStatus = inputMonitoring
    ? 'granted'
    : keyboard.inputMonitoringStatus === 'requires_restart'
      ? 'requires_restart'
      : 'required';
  let statusMessage: string;
  if (!accessibility && !inputMonitoring) statusMessage = 'Accessibility and Input Monitoring access required';
  else if (!accessibility) statusMessage = 'Accessibility access required';
  else if (inputMonitoringStatus === 'requires_restart') statusMessage = RESTART_TO_FINISH;
  else if (!inputMonitoring) statusMessage = 'Input Monitoring access required';
  else statusMessage = listenerMessage(status.iohid_status);
  return {
    ...keyboard,
    accessibilityGranted: accessibility,
    inputMonitoringGranted: inputMonitoring,
    inputMonitoringStatus,
    permissionsChecked: true,
    fnAvailable: accessibility && inputMonitoring && status.iohid_status === FN_LISTENER_READY,
    statusMessage,
  };
}

/** A random UUID, or a time-and-random id where the platform has none. */
function leaseInstance(): string {
  const random = globalThis.crypto?.randomUUID?.bind(globalThis.crypto);
  if (random) return random();
  return `keyboard-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

interface Lease {
  generation: number;
  granted: boolean;
  /** A request for this lease awaits its reply: the next tick sends nothing. */
  inFlight: boolean;
}

export function createKeyboardClient({ store, bridge, window: win }: KeyboardClientOptions): KeyboardClient {
  return new NativeKeyboardClient(store, bridge, win);
}

class NativeKeyboardClient implements KeyboardClient {
  private readonly instance = leaseInstance();
  private generation = 0;
  private lease: Lease | null = null;
  private leaseTimer: ReturnType<typeof setInterval> | null = null;
  private handler: FnCaptureHandler | null = null;
  private pressOwned = false;
  private fnDown = false;
  private focused = true;
  private pollingEnabled = false;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollInFlight = false;
  private started = false;
  private destroyed = false;
  private readonly unlisteners: Unlisten[] = [];
  private readonly abort = new AbortController();

  constructor(
    private readonly store: UiStore,
    private readonly bridge: Bridge,
    private readonly win: Window,
  ) {}

  start(): void {
    if (this.started || this.destroyed) return;
    this.started = true;
    const handlers: Record<(typeof KEYBOARD_EVENTS)[number], (payload: unknown) => void> = {
      'shortcut-state': (payload) => this.shortcutState(payload),
      'fn-capture-active': () => this.write({ fnAvailable: true, statusMessage: 'Fn capture ready' }),
      'fn-space-captured': () => this.write({ fnSpaceCapturedAt: Date.now() }),
      'fn-left-shift-captured': () => this.write({ fnLeftShiftCapturedAt: Date.now() }),
      'fn-hid-listener-unavailable': () => this.write({ fnAvailable: false, statusMessage: 'Raw Fn listener unavailable' }),
      'fn-hid-listener-ready': () => this.write({ statusMessage: 'Fn listener connected' }),
      'keyboard-listener-unavailable': () => this.write({ fnAvailable: false, statusMessage: 'Keyboard access required' }),
      'keyboard-listener-restarting': () => this.write({ statusMessage: 'Keyboard listener restored' }),
    };
    for (const event of KEYBOARD_EVENTS) {
      this.bridge
        .listen(event, (payload) => {
          if (!this.destroyed) handlers[event](payload);
        })
        .then(
          (unlisten) => {
            // A registration that completes after destroy is dropped at once.
            if (this.destroyed) unlisten();
            else this.unlisteners.push(unlisten);
          },
          () => {},
        );
    }
    const signal = this.abort.signal;
    this.win.addEventListener('focus', () => this.focusChanged(true), { signal });
    this.win.addEventListener('blur', () => this.focusChanged(false), { signal });
    void this.refreshPermissions();
  }

  // --- permissions ---------------------------------------------------------

  private write(change: Partial<KeyboardState>): void {
    if (this.destroyed) return;
    this.store.update((state) => ({ ...state, keyboard: { ...state.keyboard, ...change } }));
  }

  private applyStatus(reply: unknown): void {
    const status = readPermissionStatus(reply);
    if (this.destroyed || status === null) return;
    this.store.update((state) => ({ ...state, keyboard: keyboardWithStatus(state.keyboard, status) }));
    this.evaluatePolling();
  }

  private failed(): void {
    this.write({ fnAvailable: false, permissionsChecked: true, statusMessage: KEYBOARD_UNAVAILABLE });
  }

  async refreshPermissions(): Promise<void> {
    if (this.destroyed) return;
    try {
      this.applyStatus(await this.bridge.invoke('keyboard_permission_status'));
    } catch {
      this.failed();
    }
  }

  async requestPermissions(): Promise<void> {
    if (this.destroyed) return;
    try {
      this.applyStatus(await this.bridge.invoke('request_keyboard_permissions'));
    } catch {
      this.failed();
      return;
    }
    await this.refreshPermissions();
  }

  confirmInputMonitoringEnabled(): void {
    if (this.destroyed) return;
    const keyboard = this.store.getState().keyboard;
    if (!keyboard.accessibilityGranted || keyboard.inputMonitoringGranted) return;
    // The system grants Input Monitoring to a running process only after a restart.
    this.write({ inputMonitoringStatus: 'requires_restart', statusMessage: RESTART_TO_FINISH });
    this.evaluatePolling();
  }

  async restartApp(): Promise<void> {
    if (this.destroyed || this.store.getState().keyboard.inputMonitoringStatus !== 'requires_restart') return;
    // The application goes away before it could answer: nothing to wait for.
    this.bridge.invoke('restart_app').catch(() => {});
  }

  async openInputMonitoringSettings(): Promise<void> {
    if (this.destroyed) return;
    await this.bridge.invoke('open_input_monitoring_settings');
  }

  setPermissionPollingEnabled(enabled: boolean): void {
    this.pollingEnabled = enabled;
    this.evaluatePolling();
  }

  private evaluatePolling(): void {
    const keyboard = this.store.getState().keyboard;
    const wanted =
      this.started &&
      !this.destroyed &&
      this.pollingEnabled &&
      (!keyboard.accessibilityGranted || !keyboard.inputMonitoringGranted) &&
      keyboard.inputMonitoringStatus !== 'requires_restart';
    if (wanted && this.pollTimer === null) {
      this.pollTimer = setInterval(() => {
        // A status still on its way is not asked for again.
        if (this.pollInFlight) return;
        this.pollInFlight = true;
        void this.refreshPermissions().finally(() => {
          this.pollInFlight = false;
        });
      }, POLL_MS);
    } else if (!wanted && this.pollTimer !== null) {
      clearInterval(this.pollTimer);
      this.pollTimer = null;
    }
  }

  // --- Fn ---------------------------------------------------------------------

  private shortcutState(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return;
    const { shortcut, active, reason, owner } = payload as Record<string, unknown>;
    if (shortcut !== 'fn' || typeof active !== 'boolean') return;
    if (active) {
      if (this.fnDown) return;
      this.fnDown = true;
      this.write({ fnActive: true, fnReleaseReason: null });
      this.pressOwned = owner === 'webview' && this.handler !== null;
      if (this.pressOwned) this.handler?.onFnDown();
      return;
    }
    if (!this.fnDown) return;
    this.fnDown = false;
    const endReason = reason === 'release' ? 'release' : 'interrupted';
    this.write({ fnActive: false, fnReleaseReason: endReason });
    if (this.pressOwned) {
      this.pressOwned = false;
      this.handler?.onFnUp(endReason);
    }
  }

  private focusChanged(focused: boolean): void {
    if (this.destroyed) return;
    this.focused = focused;
    if (focused) {
      if (this.handler !== null) this.acquire();
      void this.refreshPermissions();
      return;
    }
    if (this.handler === null) return;
    this.release();
    // The page's press cannot end in a window that lost focus: end it here, once.
    if (this.pressOwned) {
      this.pressOwned = false;
      this.handler.onFnUp('interrupted');
    }
  }

  registerFnCaptureHandler(handler: FnCaptureHandler): () => void {
    if (this.destroyed) return () => {};
    this.handler = handler;
    this.pressOwned = false;
    if (this.focused) this.acquire();
    return () => {
      if (this.handler !== handler) return;
      this.handler = null;
      this.pressOwned = false;
      this.release();
    };
  }

  // --- lease ------------------------------------------------------------------

  private acquire(): void {
    this.release();
    this.generation += 1;
    this.lease = { generation: this.generation, granted: false, inFlight: false };
    this.sendLease();
    this.leaseTimer = setInterval(() => this.sendLease(), LEASE_MS);
  }

  private sendLease(): void {
    const lease = this.lease;
    // One request at a time: a duplicate acquire, refused, must not undo a grant.
    if (this.destroyed || lease === null || lease.inFlight) return;
    lease.inFlight = true;
    const action = lease.granted ? 'renew' : 'acquire';
    this.bridge
      .invoke('set_fn_capture_lease', { action, instance: this.instance, generation: lease.generation })
      .then(
        (reply) => {
          lease.inFlight = false;
          if (this.destroyed || this.lease !== lease || typeof reply !== 'boolean') return;
          if (reply) {
            lease.granted = true;
          } else if (action === 'renew') {
            // The grant lapsed: acquire again under a new generation.
            this.generation += 1;
            this.lease = { generation: this.generation, granted: false, inFlight: false };
          }
        },
        () => {
          lease.inFlight = false;
        },
      );
  }

  private release(): void {
    if (this.leaseTimer !== null) clearInterval(this.leaseTimer);
    this.leaseTimer = null;
    const lease = this.lease;
    this.lease = null;
    if (lease === null) return;
    this.bridge
      .invoke('set_fn_capture_lease', { action: 'release', instance: this.instance, generation: lease.generation })
      .catch(() => {});
  }

  destroy(): void {
    if (this.destroyed) return;
    if (this.handler !== null) this.release();
    this.destroyed = true;
    this.started = false;
    this.evaluatePolling();
    this.fnDown = false;
    this.pressOwned = false;
    this.handler = null;
    if (this.leaseTimer !== null) clearInterval(this.leaseTimer);
    this.leaseTimer = null;
    this.lease = null;
    this.abort.abort();
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
  }
}
