// Starts the main page once its script loads. Inside the application the
// sign-in callback router starts first, so that a `quendle` link that opened
// the application is not lost while the rest of the page is built.
import './startupError.css';
import { isInsideShell, translateTree, type Bridge, type ShellHost } from '../../shared';
import type { PageModules } from '../modules';
import type { WebsiteAuth } from '../seam/auth';
import { startController, type Controller } from './controller';
import type { ShellKit } from './shellKit';

export const STARTUP_FAILURE_LOG = 'Failed to initialize Quendle application';
export const STARTUP_ERROR_TITLE = 'Unable to start Quendle';
export const STARTUP_ERROR_FALLBACK = 'An unknown error occurred while starting the application.';

export interface BootstrapOptions {
  document: Document;
  window: Window & ShellHost;
  bridge: Bridge;
  modules: PageModules;
  kit: ShellKit;
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

/** Replaces the root's content with the start-up error. */
export function showStartupError(root: HTMLElement, error: unknown): void {
  const doc = root.ownerDocument;
  const main = doc.createElement('main');
  main.className = 'startup-error';
  main.setAttribute('role', 'alert');
  main.dataset.quendleStartupError = '';
  const section = doc.createElement('section');
  const heading = doc.createElement('h1');
  heading.textContent = STARTUP_ERROR_TITLE;
  const detail = doc.createElement('p');
  detail.textContent = messageOf(error).trim() || STARTUP_ERROR_FALLBACK;
  section.append(heading, detail);
  main.append(section);
  root.replaceChildren(main);
  translateTree(root);
}

async function startInsideShell(root: HTMLElement, options: BootstrapOptions): Promise<Controller> {
  const { bridge, modules } = options;
  const native = modules.createSignInClient(bridge);
  const callbacks = modules.createCallbackBroker();
  const router = modules.createCallbackRouter({ native, bridge });
  try {
    await router.start({
      complete: (result) => callbacks.publish({ type: 'complete', result }),
      error: (error) => callbacks.publish({ type: 'error', error }),
      processing: () => callbacks.publish({ type: 'processing' }),
      accountRefresh: () => callbacks.publish({ type: 'account_refresh' }),
    });
  } catch (failure) {
    callbacks.publish({ type: 'error', error: failure });
  }
  const websiteAuth: WebsiteAuth = { native, callbacks, destroy: () => router.destroy() };
  try {
    return await startController({ ...controllerOptions(root, options), insideShell: true, websiteAuth });
  } catch (error) {
    router.destroy();
    throw error;
  }
}

function controllerOptions(root: HTMLElement, options: BootstrapOptions) {
  return { root, bridge: options.bridge, modules: options.modules, kit: options.kit, window: options.window };
}

/** Starts the page; a failure is logged and shown in place of the page. */
export async function bootstrap(options: BootstrapOptions): Promise<Controller | null> {
  const root = options.document.getElementById('app');
  try {
    if (!root) throw new Error('App root is missing');
    if (isInsideShell(options.window)) return await startInsideShell(root, options);
    return await startController({ ...controllerOptions(root, options), insideShell: false, websiteAuth: null });
  } catch (error) {
    console.error(STARTUP_FAILURE_LOG, error);
    if (root) showStartupError(root, error);
    return null;
  }
}
