// The seam between the controller and the page modules that later work
// builds. The controller takes every one of them from `pageModules` and
// nothing else, so each can be replaced on its own: swap the entry, delete
// the placeholder file it used.
import type { Bridge } from '../shared';
import type { AccountRefresher, AccountRefresherOptions, CallbackBroker, CallbackRouter, CallbackRouterOptions, NativeSignInClient } from './seam/auth';
import type { AuthGate, AuthGateOptions } from './seam/gate';
import type { KeyboardClient, KeyboardClientOptions } from './seam/keyboard';
import type {
  FirstDictationInsertionCoordinator,
  InsertionCoordinatorOptions,
  OnboardingClient,
  OnboardingClientOptions,
} from './seam/onboarding';
import type { SessionCoordinator, SessionCoordinatorOptions } from './seam/session';
import type { BuiltView, DetailsDialog, DetailsDialogOptions, PageView, SettingsPageOptions, ViewFactory } from './seam/views';
import { createPlaceholderAccountRefresher } from './placeholders/accountRefresher';
import { createPlaceholderAuthGate } from './placeholders/authGate';
import { createPlaceholderCallbackBroker } from './placeholders/callbackBroker';
import { createPlaceholderCallbackRouter } from './placeholders/callbackRouter';
import { createPlaceholderDetailsDialog } from './placeholders/detailsDialog';
import { createPlaceholderInsertionCoordinator } from './placeholders/insertionCoordinator';
import { createKeyboardClient } from './keyboard/keyboardClient';
import { createPlaceholderOnboardingClient } from './placeholders/onboardingClient';
import { createPlaceholderSessionCoordinator } from './placeholders/sessionCoordinator';
import { createPlaceholderSignInClient } from './placeholders/signInClient';
import { createUnbuiltView } from './placeholders/unbuiltView';

export interface PageModules {
  /** `websiteAuth.native`: the native sign-in, token, account and logout commands. */
  createSignInClient(bridge: Bridge): NativeSignInClient;
  /** `websiteAuth.callbacks`. */
  createCallbackBroker(): CallbackBroker;
  /** Turns `quendle` links into broker messages. */
  createCallbackRouter(options: CallbackRouterOptions): CallbackRouter;
  /** The page's single source of access tokens. */
  createSessionCoordinator(options: SessionCoordinatorOptions): SessionCoordinator;
  createAccountRefresher(options: AccountRefresherOptions): AccountRefresher;
  createOnboardingClient(options: OnboardingClientOptions): OnboardingClient;
  /** The sign-in gate, wrapped for onboarding analytics. */
  createAuthGate(options: AuthGateOptions): AuthGate;
  createKeyboardClient(options: KeyboardClientOptions): KeyboardClient;
  /** The first dictation's recorder and inserter, wrapped for voice-session analytics. */
  createInsertionCoordinator(options: InsertionCoordinatorOptions): FirstDictationInsertionCoordinator;
  views: Readonly<Record<BuiltView, ViewFactory>>;
  createSettingsPage(options: SettingsPageOptions): PageView;
  createDetailsDialog(options: DetailsDialogOptions): DetailsDialog;
}

const unbuilt = (name: string): ViewFactory => () => createUnbuiltView(name);

export const pageModules: PageModules = {
  createSignInClient: createPlaceholderSignInClient,
  createCallbackBroker: createPlaceholderCallbackBroker,
  createCallbackRouter: createPlaceholderCallbackRouter,
  createSessionCoordinator: createPlaceholderSessionCoordinator,
  createAccountRefresher: createPlaceholderAccountRefresher,
  createOnboardingClient: createPlaceholderOnboardingClient,
  createAuthGate: createPlaceholderAuthGate,
  createKeyboardClient,
  createInsertionCoordinator: createPlaceholderInsertionCoordinator,
  views: {
    auth: unbuilt('Sign in'),
    onboarding: unbuilt('Onboarding'),
    home: unbuilt('Home'),
    history: unbuilt('History'),
    dictionary: unbuilt('Dictionary'),
    help: unbuilt('Help'),
    account: unbuilt('Account'),
  },
  createSettingsPage: () => createUnbuiltView('Settings'),
  createDetailsDialog: createPlaceholderDetailsDialog,
};
