// The capsule's outline icons: only these are bundled into the overlay page.
import { Check, Copy, FileText, History, LoaderCircle, LogIn, Settings, Trash2, Undo2, X, type IconNode } from 'lucide';
import { createSvgIcon } from '../shared';
import type { CapsuleAction } from './viewModel';

const ACTION_ICONS: Readonly<Record<CapsuleAction, IconNode>> = {
  keep_text: Undo2,
  finish: Check,
  cancel: X,
  dismiss: X,
  copy: Copy,
  open_microphone: Settings,
  open_audio_settings: Settings,
  open_accessibility: Settings,
  open_login: LogIn,
  open_history: History,
  recover_text: FileText,
  discard_unsaved: Trash2,
};

const STROKE = '2.2';

export function actionIcon(action: CapsuleAction, doc: Document): SVGSVGElement {
  return createSvgIcon(ACTION_ICONS[action], STROKE, 'capsule-icon', doc);
}

export function checkIcon(doc: Document): SVGSVGElement {
  return createSvgIcon(Check, STROKE, 'capsule-check', doc);
}

export function spinnerIcon(doc: Document): SVGSVGElement {
  return createSvgIcon(LoaderCircle, STROKE, 'capsule-spinner', doc);
}
