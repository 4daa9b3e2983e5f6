// The capsule's DOM: draws a view model, moves the meter's bars and measures
// what the native panel must fit. Texts go in through textContent and
// attributes only; dictated text is marked translate="no".
import { t } from '../shared';
import { actionIcon, checkIcon, spinnerIcon } from './icons';
import { barHeights, METER_BARS } from './measure';
import { ACTION_TEXTS, showsCheck, type CapsuleAction, type CapsuleViewModel } from './viewModel';

export interface CapsuleRender {
  sessionId: string;
  model: CapsuleViewModel;
  timer: string | null;
  spinner: boolean;
  /** A new session: play the entrance. */
  entering: boolean;
}

export interface CapsuleMeasure {
  labelWidth: number;
  notice: { width: number; height: number } | null;
}

export interface CapsuleDomHandlers {
  action(action: CapsuleAction, sessionId: string): void;
  hold(): void;
  release(): void;
}

const INTERACTIVE = '.capsule, .capsule-notice';

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export class CapsuleDom {
  private readonly doc: Document;
  private bars: HTMLElement[] = [];
  private timer: HTMLElement | null = null;
  private capsule: HTMLElement | null = null;
  private notice: HTMLElement | null = null;
  private label: HTMLElement | null = null;

  constructor(
    private readonly root: HTMLElement,
    handlers: CapsuleDomHandlers,
  ) {
    this.doc = root.ownerDocument;
    root.hidden = true;
    root.addEventListener('click', (event) => {
      const button = (event.target as Element | null)?.closest?.('button[data-action]');
      const sessionId = root.dataset.sessionId;
      if (!button || sessionId === undefined) return;
      handlers.action(button.getAttribute('data-action') as CapsuleAction, sessionId);
    });
    const inside = (node: EventTarget | null) => node instanceof Element && node.closest(INTERACTIVE) !== null;
    root.addEventListener('pointerover', (event) => {
      if (inside(event.target)) handlers.hold();
    });
    root.addEventListener('pointerout', (event) => {
      if (inside(event.target) && !inside(event.relatedTarget)) handlers.release();
    });
    root.addEventListener('focusin', () => handlers.hold());
    root.addEventListener('focusout', (event) => {
      if (!root.contains(event.relatedTarget as Node | null)) handlers.release();
    });
  }

  /** Whether keyboard focus rests inside the capsule. */
  hasFocus(): boolean {
    return this.root.contains(this.doc.activeElement);
  }

  render({ sessionId, model, timer, spinner, entering }: CapsuleRender): void {
    const { doc, root } = this;
    root.classList.add('native-overlay');
    root.classList.remove('is-leaving');
    root.classList.toggle('is-entering', entering);
    root.dataset.sessionId = sessionId;
    root.hidden = false;
    doc.body.classList.add('is-native');

    const children: HTMLElement[] = [];
    this.notice = null;
    if (model.notice !== null) {
      const notice = el(doc, 'div', `capsule-notice tone-${model.noticeTone}`);
      notice.setAttribute('role', model.noticeTone === 'error' ? 'alert' : 'status');
      if (model.noticeLiteral) notice.setAttribute('translate', 'no');
      notice.append(el(doc, 'span', 'capsule-notice-text', model.noticeLiteral ? model.notice : t(model.notice)));
      this.notice = notice;
      children.push(notice);
    }

    const capsule = el(doc, 'div', 'capsule');
    capsule.dataset.state = model.meter ? 'recording' : 'status';
    const middle = el(doc, 'div', 'capsule-middle');
    this.bars = [];
    this.timer = null;
    if (model.meter) {
      const wave = el(doc, 'div', 'capsule-wave');
      wave.setAttribute('aria-hidden', 'true');
      for (let i = 0; i < METER_BARS; i += 1) this.bars.push(el(doc, 'span', 'capsule-bar'));
      wave.append(...this.bars);
      this.timer = el(doc, 'span', 'capsule-timer', timer ?? '');
      this.timer.hidden = timer === null;
      middle.append(wave, el(doc, 'span', 'capsule-sr', t(model.label)), this.timer);
      this.label = wave;
      this.setLevel(0);
    } else {
      const label = el(doc, 'span', 'capsule-label');
      if (spinner) label.append(spinnerIcon(doc));
      else if (showsCheck(model.label)) label.append(checkIcon(doc));
      label.append(el(doc, 'span', 'capsule-label-text', t(model.label)));
      middle.append(label);
      this.label = label;
    }
    capsule.append(this.button(model.leading, 'leading'), middle, this.button(model.trailing, 'trailing'));
    this.capsule = capsule;
    children.push(capsule);
    root.replaceChildren(...children);
  }

  private button(action: CapsuleAction | null, place: 'leading' | 'trailing'): HTMLElement {
    if (action === null) return el(this.doc, 'span', 'capsule-button-space');
    const button = el(this.doc, 'button', `capsule-button ${place} action-${action}`);
    button.type = 'button';
    button.dataset.action = action;
    const text = t(ACTION_TEXTS[action]);
    button.setAttribute('aria-label', text);
    button.title = text;
    button.append(actionIcon(action, this.doc));
    return button;
  }

  setTimer(text: string | null): void {
    if (this.timer === null) return;
    this.timer.textContent = text ?? '';
    this.timer.hidden = text === null;
  }

  setLevel(level: number): void {
    if (this.bars.length === 0) return;
    const heights = barHeights(level);
    this.bars.forEach((bar, i) => bar.style.setProperty('height', `${heights[i]}px`));
  }

  measure(): CapsuleMeasure {
    const notice = this.notice?.getBoundingClientRect() ?? null;
    return {
      labelWidth: this.label?.getBoundingClientRect().width ?? 0,
      notice: notice === null ? null : { width: notice.width, height: notice.height },
    };
  }

  setCapsuleWidth(width: number): void {
    this.capsule?.style.setProperty('width', `${width}px`);
  }

  leave(): void {
    this.root.classList.remove('is-entering');
    this.root.classList.add('is-leaving');
  }

  stay(): void {
    this.root.classList.remove('is-leaving');
  }

  hide(): void {
    this.root.hidden = true;
    this.root.classList.remove('is-leaving', 'is-entering');
    this.root.replaceChildren();
    delete this.root.dataset.sessionId;
    this.bars = [];
    this.timer = null;
    this.capsule = null;
    this.notice = null;
    this.label = null;
  }
}
