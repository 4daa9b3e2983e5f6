import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setInterfaceLanguage } from '../../shared';
import { createToaster, TOAST_DURATION_MS } from './toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
  setInterfaceLanguage('en');
});

const toasts = () => [...document.querySelectorAll('[data-toast-host] .toast')];

describe('toast', () => {
  it('shows one translated toast with its tone and role', () => {
    setInterfaceLanguage('zh-CN');
    const toaster = createToaster();
    toaster.show('Could not open System Settings. Please try again.', 'error');
    const [toast] = toasts();
    expect(toast.textContent).toBe('无法打开系统设置，请重试。');
    expect([toast.className, toast.getAttribute('role')]).toEqual(['toast toast-error', 'alert']);
    expect(document.querySelector('[data-toast-host]')?.className).toBe('toast-host');
    toaster.show('Saved', 'success');
    expect(toasts().map((t) => [t.className, t.getAttribute('role')])).toEqual([['toast toast-success', 'status']]);
    toaster.show('Saved');
    expect(toasts()[0].className).toBe('toast toast-neutral');
  });

  it('replaces a toast within 3 s and restarts the 3 s', () => {
    const toaster = createToaster();
    toaster.show('First');
    vi.advanceTimersByTime(2_000);
    toaster.show('Second');
    vi.advanceTimersByTime(TOAST_DURATION_MS - 1);
    expect(toasts().map((t) => t.textContent)).toEqual(['Second']);
    vi.advanceTimersByTime(1);
    expect(toasts()).toEqual([]);
    expect(document.querySelectorAll('[data-toast-host]')).toHaveLength(1);
  });

  it('removes its host and timer on destroy', () => {
    const toaster = createToaster();
    toaster.show('First');
    toaster.destroy();
    expect(document.querySelector('[data-toast-host]')).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});
