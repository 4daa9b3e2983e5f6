// The capsule's behaviour: takes snapshots in order, keeps the newest view,
// renders it, reports its size, hides it when its time is up and sends the
// user's actions. Replies re-check the shown session before they change
// anything, so a late reply never touches a newer dictation.
import {
  errorText,
  newerCapsuleView,
  polishNoticeText,
  readCapsuleViewState,
  readDictationSnapshot,
  type Bridge,
  type CapsuleViewState,
  type DictationSnapshot,
} from '../shared';
import { AutoHideController } from './autoHide';
import { capsuleViewOf, recognizedTextOf, savedKeyOf } from './capsuleMapping';
import type { CapsuleDom } from './capsuleDom';
import { capsuleWidthFor, layoutReport } from './measure';
import {
  ACTION_FAILED,
  capsuleViewModel,
  isBusyPhase,
  NO_FLAGS,
  showsSpinner,
  timerText,
  type CapsuleAction,
  type CapsuleFlags,
} from './viewModel';

export const HINT_SEEN_KEY = 'fn-capsule-hint-seen';
export const UNSAVED_NEEDS_CONFIRMATION = 'unsaved text requires confirmation';

const COPIED_MS = 1_500;
const PROGRESS_RENDER_MS = 160;
const LEAVING_MS = 120;
const METER_STALE_MS = 200;
// Results known saved; older keys are forgotten first (a result is only
// looked up while it is the newest snapshot's).
const SAVED_KEYS_KEPT = 64;

export interface CapsuleOptions {
  bridge: Bridge;
  dom: CapsuleDom;
  storage: Storage | null;
  /** A capsule view is about to show: the chord card gives way. */
  onView(): void;
  now?: () => number;
}

interface SessionState {
  copiedAt: number | null;
  copiedUnsaved: boolean;
  copyFailed: boolean;
  confirmDiscard: boolean;
  actionError: string | null;
  hint: boolean;
}

const freshSession = (): SessionState => ({
  copiedAt: null,
  copiedUnsaved: false,
  copyFailed: false,
  confirmDiscard: false,
  actionError: null,
  hint: false,
});

export class CapsuleController {
  private readonly bridge: Bridge;
  private readonly dom: CapsuleDom;
  private readonly storage: Storage | null;
  private readonly onView: () => void;
  private readonly now: () => number;
  private readonly autoHide: AutoHideController;

  private last: DictationSnapshot | null = null;
  private appliedRevision = 0;
  private current: CapsuleViewState | null = null;
  private readonly saved = new Set<string>();
  private session: SessionState = freshSession();
  private level = 0;
  private levelAt = Number.NEGATIVE_INFINITY;
  private phaseStartedAt = 0;
  private busy = false;
  private hoverInFlight = false;
  private renderKey: string | null = null;
  private renderedSession: string | null = null;
  private layoutKey: string | null = null;
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;
  private progressTimer: ReturnType<typeof setTimeout> | null = null;
  private leavingTimer: ReturnType<typeof setTimeout> | null = null;
  private destroyed = false;

  constructor(options: CapsuleOptions) {
    this.bridge = options.bridge;
    this.dom = options.dom;
    this.storage = options.storage;
    this.onView = options.onView;
    this.now = options.now ?? Date.now;
    this.autoHide = new AutoHideController((sessionId) => this.expire(sessionId));
  }

  /** The view shown, if any. */
  get view(): CapsuleViewState | null {
    return this.current;
  }

  /** A dictation is under way (the chord card must not cover it). */
  get active(): boolean {
    return this.current !== null && this.current.phase !== 'terminal';
  }

  // --- snapshots -----------------------------------------------------------

  takeSnapshot(payload: unknown): void {
    if (this.destroyed) return;
    const snapshot = readDictationSnapshot(payload);
    if (snapshot === null || (this.last !== null && snapshot.seq <= this.last.seq)) return;
    this.last = snapshot;
    const key = savedKeyOf(snapshot.localScopeId, snapshot.resultId);
    this.apply(capsuleViewOf(snapshot, key !== null && this.saved.has(key)));
    if (key === null || this.saved.has(key) || recognizedTextOf(snapshot) === null) return;
    this.bridge.invoke('capsule_result_is_saved', { sessionId: String(snapshot.sessionId) }).then(
      (reply) => {
        if (reply !== true || this.destroyed || this.last !== snapshot) return;
        this.rememberSaved(key);
        this.refreshSaved();
      },
      () => {},
    );
  }

  /** "capsule-result-saved": the main page stored a result in the history. */
  resultSaved(payload: unknown): void {
    if (this.destroyed || payload === null || typeof payload !== 'object') return;
    const { localScopeId, resultId } = payload as { localScopeId?: unknown; resultId?: unknown };
    if (typeof resultId !== 'string' || (localScopeId !== null && typeof localScopeId !== 'string')) return;
    const key = savedKeyOf(localScopeId ?? null, resultId);
    if (key === null) return;
    this.rememberSaved(key);
    const last = this.last;
    if (last !== null && savedKeyOf(last.localScopeId, last.resultId) === key) this.refreshSaved();
  }

  private rememberSaved(key: string): void {
    this.saved.delete(key);
    this.saved.add(key);
    if (this.saved.size > SAVED_KEYS_KEPT) this.saved.delete(this.saved.values().next().value as string);
  }

  // The last snapshot's view again, now saved. Its revision sits half a step
  // above the snapshot's own, so the next real snapshot still replaces it and
  // repeated refreshes of one snapshot do not drift upwards. Only the view
  // still on show is refreshed: a dismissed or replaced one stays gone.
  private refreshSaved(): void {
    const last = this.last;
    const shown = this.current;
    if (last === null || shown === null || Math.floor(shown.revision) !== last.seq) return;
    const view = capsuleViewOf(last, true);
    if (view === null) return;
    this.apply({ ...view, revision: last.seq + 0.5 });
  }

  private apply(candidate: CapsuleViewState | null): void {
    if (candidate === null) {
      this.appliedRevision += 1;
      this.forget();
      return;
    }
    const view = readCapsuleViewState(candidate);
    if (view === null || view.revision <= this.appliedRevision) return;
    this.appliedRevision = view.revision;
    const previous = this.current;
    const next = newerCapsuleView(previous, view);
    if (next === previous) return;
    this.current = next;
    const now = this.now();
    if (previous === null || previous.sessionId !== next.sessionId) this.beginSession(next);
    if (previous === null || previous.sessionId !== next.sessionId || previous.phase !== next.phase) {
      this.phaseStartedAt = now;
      this.clearTimer('progressTimer');
      if (isBusyPhase(next.phase)) {
        this.progressTimer = setTimeout(() => {
          this.progressTimer = null;
          this.render();
        }, PROGRESS_RENDER_MS);
      }
    }
    this.onView();
    this.render();
  }

  private beginSession(view: CapsuleViewState): void {
    this.session = freshSession();
    this.level = 0;
    this.levelAt = Number.NEGATIVE_INFINITY;
    this.clearTimer('copiedTimer');
    this.session.hint = this.readStorage(HINT_SEEN_KEY) === null;
    if (this.session.hint && view.phase === 'recording') this.writeStorage(HINT_SEEN_KEY, '1');
  }

  /** Hides the capsule and forgets its view (idle, dismissed, or the card took the window). */
  forget(): void {
    this.current = null;
    this.renderKey = null;
    this.renderedSession = null;
    this.layoutKey = null;
    this.clearTimer('progressTimer');
    this.clearTimer('copiedTimer');
    this.autoHide.clear();
    this.dom.hide();
  }

  // --- rendering -------------------------------------------------------------

  private flags(now: number): CapsuleFlags {
    const s = this.session;
    return {
      ...NO_FLAGS,
      copied: s.copiedAt !== null && now - s.copiedAt < COPIED_MS,
      copiedUnsaved: s.copiedUnsaved,
      copyFailed: s.copyFailed,
      confirmDiscard: s.confirmDiscard,
      actionError: s.actionError,
      hint: s.hint,
    };
  }

  /** Draws the current view unless nothing visible changed; with report, sends the layout whatever it is. */
  render(report = false): void {
    const view = this.current;
    if (this.destroyed || view === null) return;
    const now = this.now();
    const sincePhase = now - this.phaseStartedAt;
    const elapsedMs = view.phase === 'recording' && view.startedAtMs !== null ? now - view.startedAtMs : sincePhase;
    const last = this.last;
    const polishText = last !== null && String(last.sessionId) === view.sessionId ? polishNoticeText(last) : null;
    const flags = this.flags(now);
    const model = capsuleViewModel({ view, flags, elapsedMs, polishText });
    const timer = timerText(view, elapsedMs);
    const spinner = showsSpinner(view, sincePhase);
    this.autoHide.update(view, model);

    const key = JSON.stringify([view.sessionId, model, timer !== null, flags.copied, spinner]);
    if (key === this.renderKey) {
      this.dom.setTimer(timer);
    } else {
      this.renderKey = key;
      const entering = this.renderedSession !== view.sessionId;
      this.renderedSession = view.sessionId;
      this.dom.render({ sessionId: view.sessionId, model, timer, spinner, entering });
      this.dom.setLevel(this.level);
    }
    this.reportLayout(view.sessionId, report);
  }

  private reportLayout(sessionId: string, always: boolean): void {
    const measured = this.dom.measure();
    const capsuleWidth = capsuleWidthFor(measured.labelWidth);
    this.dom.setCapsuleWidth(capsuleWidth);
    const layout = layoutReport(sessionId, capsuleWidth, measured.notice);
    const key = JSON.stringify(layout);
    if (!always && key === this.layoutKey) return;
    this.layoutKey = key;
    this.bridge.invoke('set_native_overlay_layout', { ...layout }).catch(() => {});
  }

  // --- meter, tick, hover --------------------------------------------------------

  meter(payload: unknown): void {
    if (this.destroyed || this.current === null || payload === null || typeof payload !== 'object') return;
    const { sessionId, level } = payload as { sessionId?: unknown; level?: unknown };
    if (String(sessionId) !== this.current.sessionId || (typeof sessionId !== 'string' && typeof sessionId !== 'number')) return;
    if (typeof level !== 'number' || !Number.isFinite(level)) return;
    this.level = Math.min(1, Math.max(0, level));
    this.levelAt = this.now();
    this.dom.setLevel(this.level);
  }

  /** Once a second: the meter falls silent without events, and the view and its size are refreshed. */
  tick(): void {
    if (this.destroyed) return;
    if (this.level !== 0 && this.now() - this.levelAt >= METER_STALE_MS) {
      this.level = 0;
      this.dom.setLevel(0);
    }
    this.render(true);
  }

  /** Every 100 ms: whether the pointer rests on a finished capsule, as the native side sees it. */
  pollHover(): void {
    if (this.destroyed || this.hoverInFlight || this.current?.phase !== 'terminal') return;
    this.hoverInFlight = true;
    this.bridge.invoke('native_overlay_hovered').then(
      (hovered) => {
        this.hoverInFlight = false;
        if (this.destroyed) return;
        if (hovered === true || this.dom.hasFocus()) this.autoHide.pause();
        else this.autoHide.resume();
      },
      () => {
        this.hoverInFlight = false;
      },
    );
  }

  hold(): void {
    this.autoHide.pause();
  }

  release(): void {
    this.autoHide.resume();
  }

  // --- actions ----------------------------------------------------------------

  private expire(sessionId: string): boolean {
    if (this.destroyed || this.current?.sessionId !== sessionId) return true;
    if (this.busy) return false;
    this.dismiss(sessionId, false);
    return true;
  }

  act(action: CapsuleAction, sessionId: string): void {
    const view = this.current;
    if (this.destroyed || view === null || view.sessionId !== sessionId || this.busy) return;
    const s = this.session;
    if (action === 'keep_text') {
      s.confirmDiscard = false;
      this.render();
      return;
    }
    if (action === 'dismiss' && view.resultPersistenceStatus === 'failed' && !s.copiedUnsaved) {
      s.confirmDiscard = true;
      this.render();
      return;
    }
    if (action === 'dismiss' || action === 'discard_unsaved') {
      this.dismiss(sessionId, action === 'discard_unsaved');
      return;
    }
    s.actionError = null;
    if (action === 'finish' || action === 'cancel') {
      this.run(`${action}_native_dictation`, { sessionId: Number(sessionId) }, sessionId, null, () => {
        s.actionError = ACTION_FAILED;
      });
    } else if (action === 'copy') {
      const unsaved = view.resultPersistenceStatus === 'failed';
      this.run(
        'copy_native_dictation_result',
        { sessionId },
        sessionId,
        () => {
          s.copyFailed = false;
          s.confirmDiscard = false;
          s.copiedAt = this.now();
          if (unsaved) s.copiedUnsaved = true;
          this.clearTimer('copiedTimer');
          this.copiedTimer = setTimeout(() => {
            this.copiedTimer = null;
            this.render();
          }, COPIED_MS);
        },
        () => {
          s.copyFailed = true;
        },
      );
    } else {
      this.run('request_native_overlay_action', { sessionId, action }, sessionId, null, () => {
        s.actionError = ACTION_FAILED;
      });
    }
    this.render();
  }

  // One action at a time; its reply only counts while its session is shown.
  private run(
    command: string,
    args: object,
    sessionId: string,
    done: (() => void) | null,
    failed: (error: unknown) => void,
  ): void {
    this.busy = true;
    const settle = (change: (() => void) | null) => {
      this.busy = false;
      if (this.destroyed || this.current?.sessionId !== sessionId) return;
      change?.();
      this.render();
    };
    this.bridge.invoke(command, args).then(
      () => settle(done),
      (error) => settle(() => failed(error)),
    );
  }

  private dismiss(sessionId: string, discardUnsaved: boolean): void {
    const s = this.session;
    this.busy = true;
    this.dom.leave();
    this.leavingTimer = setTimeout(() => {
      this.leavingTimer = null;
      if (this.destroyed) return;
      this.busy = false;
      if (this.current?.sessionId !== sessionId) return;
      this.run(
        'dismiss_native_dictation',
        { sessionId, discardUnsaved, copiedUnsaved: s.copiedUnsaved },
        sessionId,
        () => this.forget(),
        (error) => {
          this.dom.stay();
          // The native side refuses to drop unsaved text without a flag:
          // only then is the question the answer.
          if (errorText(error) === UNSAVED_NEEDS_CONFIRMATION) s.confirmDiscard = true;
          else s.actionError = ACTION_FAILED;
          this.renderKey = null;
        },
      );
    }, LEAVING_MS);
  }

  // --- life ---------------------------------------------------------------------

  private clearTimer(name: 'copiedTimer' | 'progressTimer' | 'leavingTimer'): void {
    const timer = this[name];
    if (timer !== null) clearTimeout(timer);
    this[name] = null;
  }

  private readStorage(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private writeStorage(key: string, value: string): void {
    try {
      this.storage?.setItem(key, value);
    } catch (error) {
      console.error(errorText(error));
    }
  }

  destroy(): void {
    this.destroyed = true;
    this.clearTimer('copiedTimer');
    this.clearTimer('progressTimer');
    this.clearTimer('leavingTimer');
    this.autoHide.clear();
  }
}
