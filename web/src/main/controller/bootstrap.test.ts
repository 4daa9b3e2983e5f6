import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from '../../shared';
import { pageModules } from '../modules';
import { bootstrap } from './bootstrap';
import { createTestKit, scriptedFake } from './testHarness';

function page(): HTMLElement {
  document.body.replaceChildren();
  const root = document.createElement('div');
  root.id = 'app';
  document.body.append(root);
  return root;
}

/** Starts the page inside the application (the fake bridge installed) with some modules replaced. */
async function bootInside(fake: ReturnType<typeof scriptedFake>, modules: Partial<typeof pageModules>) {
  const undo = fake.install(window);
  try {
    return await bootstrap({
      document,
      window,
      bridge: createBridge(fake.host),
      kit: createTestKit(),
      modules: { ...pageModules, ...modules },
    });
  } finally {
    undo();
  }
}

describe('bootstrap', () => {
  let logged: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    logged.mockRestore();
    vi.useRealTimers();
  });

  it('shows the start-up error when the controller cannot start, and destroys the router', async () => {
    const root = page();
    const fake = scriptedFake();
    const destroyRouter = vi.fn();
    const controller = await bootInside(fake, {
      createCallbackRouter: () => ({ start: async () => {}, destroy: destroyRouter }),
      createKeyboardClient: () => {
        throw new Error('boom <b>');
      },
    });
    expect(controller).toBeNull();
    // What was set up before the failure is released: focus no longer resends anything.
    const sent = fake.calls.length;
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.calls.length).toBe(sent);
    const screen = root.querySelector('main.startup-error');
    expect(screen?.getAttribute('role')).toBe('alert');
    expect(screen?.hasAttribute('data-quendle-startup-error')).toBe(true);
    expect(screen?.querySelector('section h1')?.textContent).toBe('Unable to start Quendle');
    expect(screen?.querySelector('section p')?.textContent).toBe('boom <b>');
    expect(root.querySelector('b')).toBeNull();
    expect(destroyRouter).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalledWith('Failed to initialize Quendle application', expect.any(Error));
  });

  it('says an unknown error occurred when the failure has no message', async () => {
    const root = page();
    await bootstrap({
      document,
      window,
      bridge: createBridge({}),
      kit: createTestKit(),
      modules: {
        ...pageModules,
        createKeyboardClient: () => {
          throw { reason: 'no message' };
        },
      },
    });
    expect(root.querySelector('.startup-error p')?.textContent).toBe('An unknown error occurred while starting the application.');
  });

  it('stops when the root is missing', async () => {
    document.body.replaceChildren();
    expect(await bootstrap({ document, window, bridge: createBridge({}), kit: createTestKit(), modules: pageModules })).toBeNull();
    expect(logged).toHaveBeenCalledWith('Failed to initialize Quendle application', new Error('App root is missing'));
  });

  it('inside the application starts the router and publishes a failure to start it', async () => {
    page();
    const fake = scriptedFake();
    const published: unknown[] = [];
    const controller = await bootInside(fake, {
      createCallbackBroker: () => ({ publish: (message) => void published.push(message), subscribe: () => () => {}, clear() {} }),
      createCallbackRouter: () => ({
        start: async () => {
          throw new Error('no deep links');
        },
        destroy() {},
      }),
    });
    expect(controller).not.toBeNull();
    controller?.destroy();
    expect(published).toEqual([{ type: 'error', error: new Error('no deep links') }]);
  });
});
