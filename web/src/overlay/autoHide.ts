// Hides a shown capsule after the time its view model asks for. A pointer or
// focus resting on a capsule with buttons holds it, so the user can reach them.
import type { CapsuleViewModel } from './viewModel';

export interface AutoHideView {
  sessionId: string;
  phase: string;
  outcome: string | null;
}

const hasButtons = (model: CapsuleViewModel) => model.leading !== null || model.trailing !== null;

export class AutoHideController {
  private view: AutoHideView | null = null;
  private model: CapsuleViewModel | null = null;
  private key: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private paused = false;

  /** expire dismisses the session; it answers false when it cannot now (the timer then runs again). */
  constructor(private readonly expire: (sessionId: string) => boolean) {}

  /** The shown view and its model; the timer starts again only when what it depends on changed. */
  update(view: AutoHideView | null, model: CapsuleViewModel | null): void {
    this.view = view;
    this.model = model;
    const key =
      view === null || model === null
        ? null
        : JSON.stringify([view.sessionId, view.phase, view.outcome, model.autoHideMs, hasButtons(model)]);
    if (key === this.key) return;
    this.key = key;
    this.arm();
  }

  pause(): void {
    if (this.paused) return;
    this.paused = true;
    if (this.model !== null && hasButtons(this.model)) this.arm();
  }

  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    if (this.model !== null && hasButtons(this.model)) this.arm();
  }

  get isPaused(): boolean {
    return this.paused;
  }

  clear(): void {
    this.update(null, null);
  }

  private arm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const delay = this.model?.autoHideMs ?? null;
    const sessionId = this.view?.sessionId;
    if (delay === null || sessionId === undefined) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.view?.sessionId !== sessionId || this.model === null) return;
      if (this.paused && hasButtons(this.model)) return;
      if (!this.expire(sessionId)) this.arm();
    }, delay);
  }
}
