// The sign-in gate: who is signed in on this Mac and how far onboarding is.
import type { AnalyticsClient } from '../analytics/analyticsClient';
import type { PageAccount } from './auth';
import type { FirstDictationInsertionCoordinator, OnboardingClient, OnboardingState } from './onboarding';
import type { SessionCoordinator } from './session';

export type AuthGateState =
  | { status: 'loading' }
  | { status: 'syncing' }
  | { status: 'sync_error'; retrying: boolean; message: string }
  | { status: 'signed_out'; reason: 'unauthorized' | 'missing_session' }
  | { status: 'error'; message: string }
  | { status: 'ready'; account: PageAccount; onboarding: OnboardingState };

export type AuthGateStatus = AuthGateState['status'];

export interface FirstDictationTranscription {
  id: string;
  original_text: string;
  [member: string]: unknown;
}

export interface AuthGate {
  getState(): AuthGateState;
  subscribe(listener: (state: AuthGateState) => void): () => void;
  refresh(): Promise<void>;
  signOut(): Promise<{ remoteRevoked: boolean } | undefined>;
  confirmDeviceStep(evidence: object): Promise<unknown>;
  submitFirstDictation(audio: Blob, language: string | null): Promise<unknown>;
  submitProfileSelection(field: string, value: string): Promise<unknown>;
  completeUserSetup(): Promise<unknown>;
  retryFirstDictation(): Promise<unknown>;
  retryDeviceActivation(): Promise<unknown>;
  restartOnboarding(): Promise<unknown>;
  dispatchLocal(event: object): unknown;
  destroy(): void;
}

/** What the controller builds the gate from. */
export interface AuthGateOptions {
  sessionCoordinator: SessionCoordinator;
  loadAccount(): Promise<PageAccount>;
  getInstallationDeviceId(scope: string): Promise<string>;
  getLoginDeviceId(): Promise<string>;
  api: OnboardingClient;
  insertion: FirstDictationInsertionCoordinator;
  analytics: AnalyticsClient;
  localStorage: Storage;
  createIdempotencyKey(): string;
  onFirstDictationTranscribed(scope: string, transcription: FirstDictationTranscription): void | Promise<void>;
}
