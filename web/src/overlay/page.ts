// The overlay page: wires the capsule and the card to the native events and
// runs the two page timers. Everything it starts, it ends on unload.
import { errorText, readSettings, setInterfaceLanguage, translateTree, type Bridge, type Unlisten } from '../shared';
import { CapsuleController } from './capsule';
import { CapsuleDom } from './capsuleDom';
import { OverlayCard } from './card';

const HOVER_POLL_MS = 100;
const TICK_MS = 1_000;

export interface OverlayPageOptions {
  doc: Document;
  bridge: Bridge;
  storage: Storage | null;
}

export interface OverlayPage {
  capsule: CapsuleController;
  card: OverlayCard;
  /** Settles when the start sequence has run (every step tried). */
  started: Promise<void>;
  destroy(): void;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function startOverlayPage({ doc, bridge, storage = pageStorage() }: Partial<OverlayPageOptions> & Pick<OverlayPageOptions, 'doc' | 'bridge'>): OverlayPage {
  // The language is the one stored when the page loads; it stays for the page's life.
  const settings = readSettings(storage ?? undefined);
  setInterfaceLanguage(settings.locale);
  translateTree(doc);

  const root = doc.querySelector<HTMLElement>('.capsule-root');
  if (root === null) throw new Error('The overlay page has no capsule root');
  let card: OverlayCard | null = null;
  let capsule: CapsuleController | null = null;
  const dom = new CapsuleDom(root, {
    action: (action, sessionId) => capsule?.act(action, sessionId),
    hold: () => capsule?.hold(),
    release: () => capsule?.release(),
  });
  capsule = new CapsuleController({ bridge, dom, storage, onView: () => card?.cancelTimers() });
  const shown = capsule;
  card = new OverlayCard({
    doc,
    bridge,
    storage,
    language: settings.transcriptionLanguage,
    target: settings.translationTargetLanguage,
    dictationActive: () => shown.active,
    hideCapsule: () => shown.forget(),
  });
  const hint = card;

  let ended = false;
  const unlisteners: Unlisten[] = [];
  // A failed registration is skipped; one that completes after unload is dropped at once.
  const listen = async (event: string, handler: (payload: unknown) => void): Promise<void> => {
    try {
      const unlisten = await bridge.listen(event, (payload) => {
        if (!ended) handler(payload);
      });
      if (ended) unlisten();
      else unlisteners.push(unlisten);
    } catch (error) {
      console.error(`${event}: ${errorText(error)}`);
    }
  };

  void listen('fn-space-captured', () => hint.chord('space'));
  void listen('fn-left-shift-captured', () => hint.chord('left-shift'));
  void listen('dictation-language-changed', (payload) => hint.languageChanged(payload));
  void listen('translation-target-language-changed', (payload) => hint.targetChanged(payload));
  const hoverPoll = setInterval(() => shown.pollHover(), HOVER_POLL_MS);
  const tick = setInterval(() => shown.tick(), TICK_MS);

  const started = (async () => {
    await listen('dictation-state', (payload) => shown.takeSnapshot(payload));
    await listen('capsule-result-saved', (payload) => shown.resultSaved(payload));
    await listen('native-dictation-meter', (payload) => shown.meter(payload));
    if (ended) return;
    try {
      shown.takeSnapshot(await bridge.invoke('get_capsule_dictation_state'));
    } catch (error) {
      console.error(`get_capsule_dictation_state: ${errorText(error)}`);
    }
  })();

  const destroy = () => {
    if (ended) return;
    ended = true;
    clearInterval(hoverPoll);
    clearInterval(tick);
    shown.destroy();
    hint.destroy();
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
  doc.defaultView?.addEventListener('pagehide', destroy);
  return { capsule: shown, card: hint, started, destroy };
}
