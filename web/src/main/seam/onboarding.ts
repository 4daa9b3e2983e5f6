// The onboarding contract as the controller and the sign-in gate see it: the
// service's current record, the page's onboarding state, the service client
// and the first dictation's recorder and insertion coordinator.
import type { Bridge } from '../../shared';
import type { AnalyticsClient } from '../analytics/analyticsClient';
import type { FetchFunction } from './session';

export type DeviceStep = 'permissions' | 'microphone_test' | 'shortcut_test' | 'first_dictation';
export type ProfileField = 'role' | 'industry' | 'acquisition_source';
export type OnboardingStep = DeviceStep | ProfileField | 'complete';

export type ProfileAnswer = null | { state: 'skipped' } | { state: 'selected'; value: string };

export interface AttemptBudget {
  window_kind: 'rolling';
  window_seconds: 86400;
  attempts_used: number;
  attempts_remaining: number;
  next_retry_at: string | null;
  as_of: string;
}

export interface OnboardingUserRecord {
  persisted: boolean;
  revision: number;
  role: ProfileAnswer;
  industry: ProfileAnswer;
  acquisition_source: ProfileAnswer;
  completed_at: string | null;
  [member: string]: unknown;
}

export interface OnboardingDeviceRecord {
  id: string;
  activation_contract_version: 1;
  persisted: boolean;
  revision: number;
  steps: Record<DeviceStep, 'not_started' | 'passed'>;
  device_activated: boolean;
  device_activated_at: string | null;
  [member: string]: unknown;
}

export interface OnboardingCurrent {
  contract_version: 1;
  user: OnboardingUserRecord;
  device: OnboardingDeviceRecord;
  first_dictation: { attempt_budget: AttemptBudget };
}

export type FirstDictationFailure =
  | 'first_dictation_disabled'
  | 'retry_later'
  | 'transcription_failed'
  | 'FIRST_DICTATION_ALREADY_SUCCEEDED'
  | 'attempt_status_unknown'
  | 'insertion_failed';

export type CompletionRequest = 'idle' | 'pending' | 'failed' | 'confirmed';

export interface OnboardingState {
  contractVersion: 1;
  accountId: string;
  installationDeviceId: string;
  currentStep: OnboardingStep;
  replayingCompletedSetup?: true;
  server: OnboardingCurrent;
  attemptBudget: { status: 'authoritative'; snapshot: AttemptBudget } | { status: 'unknown'; lastKnown: AttemptBudget | null };
  firstDictationAttempt:
    | { status: 'idle' }
    | { status: 'in_flight' | 'attempt_status_unknown' | 'completed_pending_insertion'; idempotencyKey: string };
  firstDictationFailure: FirstDictationFailure | null;
  firstDictationInsertionFailureCode: string | null;
  deferral: { status: 'none' } | { status: 'deferred'; reason: string; deferredAt: string };
  deviceCompletionRequest: CompletionRequest;
  userCompletionRequest: CompletionRequest;
}

/** The store's summary of this device's setup. */
export interface DeviceActivation {
  version: 1;
  currentStep: 'permissions' | 'microphone' | 'shortcut';
  keyboardPermissionsGranted: boolean;
  microphonePassed: boolean;
  fnShortcutPassed: boolean;
  inputMonitoringRestartAttempted: false;
  completedAt: string | null;
}

/** The maker's onboarding endpoints (every call takes the access token first). */
export interface OnboardingClient {
  getCurrent(token: string, deviceId: string): Promise<OnboardingCurrent>;
  resetOnboarding(token: string, deviceId: string): Promise<OnboardingCurrent>;
  patchUserProfile(token: string, revision: number, key: string, patch: object): Promise<OnboardingUserRecord>;
  completeUserSetup(token: string, revision: number, key: string): Promise<OnboardingUserRecord>;
  confirmDeviceStep(token: string, deviceId: string, revision: number, key: string, progress: object): Promise<OnboardingDeviceRecord>;
  completeDevice(token: string, deviceId: string, revision: number, key: string): Promise<OnboardingDeviceRecord>;
  uploadFirstDictation(
    token: string,
    deviceId: string,
    revision: number,
    key: string,
    audio: Blob,
    language: string | null,
  ): Promise<unknown>;
  recoverFirstDictation(token: string, deviceId: string, key: string): Promise<unknown>;
  /** Forgets a restart of completed setup being replayed (on sign-out). */
  clearRestartReplay(): void;
}

export interface FirstDictationRecording {
  start(): Promise<void>;
  stop(): Promise<Blob>;
  cancel(): void;
  subscribeLevel(listener: (level: number) => void): () => void;
}

export type InsertionOutcome =
  | { status: 'inserted'; insertedCharacterCount: number; method: string }
  | { status: 'failed'; code: string; message: string };

/** Wraps the first dictation's recorder and inserter for the voice-session analytics. */
export interface FirstDictationInsertionCoordinator {
  readonly recording: FirstDictationRecording;
  readonly insertion: { insertOriginalText(text: string): Promise<InsertionOutcome> };
  requestStarted(): void;
  transcribed(originalText: string): void;
}

export interface OnboardingClientOptions {
  /** The selected server's API base URL; absent or invalid gives the not-configured client. */
  baseUrl: string | undefined;
  /** The session coordinator's authenticated fetch. */
  request: FetchFunction;
}

export interface InsertionCoordinatorOptions {
  analytics: AnalyticsClient;
  bridge: Bridge;
  document: Document;
  /** The setup kind of the gate's current state, when it is ready. */
  setupKind(): string | null;
  /** The gate's account id, when it is ready. */
  accountId(): string | null;
}
