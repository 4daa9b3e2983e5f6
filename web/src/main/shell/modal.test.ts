import { afterEach, describe, expect, it, vi } from 'vitest';
import { setInterfaceLanguage } from '../../shared';
import { openModal } from './modal';

function page() {
  const heading = document.createElement('h1');
  heading.tabIndex = -1;
  heading.textContent = 'History';
  const opener = document.createElement('button');
  opener.textContent = 'Open';
  document.body.append(heading, opener);
  opener.focus();
  return { heading, opener };
}

function bodyWithInput() {
  const body = document.createElement('div');
  const input = document.createElement('input');
  body.append(input);
  return { body, input };
}

afterEach(() => {
  document.body.replaceChildren();
  setInterfaceLanguage('en');
});

describe('openModal', () => {
  it('builds a labelled dialog with the close button and focuses the body’s first control', () => {
    page();
    const { body, input } = bodyWithInput();
    const { dialog } = openModal({ title: 'Settings', body, className: 'settings-modal' });
    expect(dialog.className).toBe('app-modal settings-modal');
    expect(dialog.open).toBe(true);
    const title = dialog.querySelector('h2');
    expect(dialog.getAttribute('aria-labelledby')).toBe(title?.id);
    expect(title?.textContent).toBe('Settings');
    const close = dialog.querySelector('[data-action="close-modal"]');
    expect([close?.textContent, close?.className, close?.getAttribute('aria-label')]).toEqual(['×', 'icon-command', 'Close']);
    expect(document.activeElement).toBe(input);
  });

  it('is translated when built', () => {
    setInterfaceLanguage('zh-CN');
    const { dialog } = openModal({ title: 'Settings', body: document.createElement('div') });
    expect(dialog.querySelector('h2')?.textContent).toBe('设置');
    expect(dialog.querySelector('[data-action="close-modal"]')?.getAttribute('aria-label')).toBe('关闭');
  });

  it('closes once by the button, Escape, cancel or the backdrop, returning focus to the opener', () => {
    const triggers: Array<[string, (dialog: HTMLDialogElement) => void]> = [
      ['close button', (d) => (d.querySelector('[data-action="close-modal"]') as HTMLElement).click()],
      ['Escape', (d) => d.querySelector('input')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
      ['cancel', (d) => d.dispatchEvent(new Event('cancel', { cancelable: true }))],
      ['backdrop', (d) => d.dispatchEvent(new MouseEvent('click', { bubbles: true }))],
    ];
    for (const [name, trigger] of triggers) {
      const { opener } = page();
      const onClose = vi.fn();
      const { dialog, close } = openModal({ title: 'T', body: bodyWithInput().body, onClose });
      trigger(dialog);
      close();
      trigger(dialog);
      expect(dialog.isConnected, name).toBe(false);
      expect(onClose, name).toHaveBeenCalledTimes(1);
      expect(document.activeElement, name).toBe(opener);
      document.body.replaceChildren();
    }
  });

  it('ignores clicks inside the panel and other keys', () => {
    page();
    const { body, input } = bodyWithInput();
    const { dialog } = openModal({ title: 'T', body });
    input.click();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(dialog.isConnected).toBe(true);
  });

  it('moves focus to the caller’s element, then the page heading, when the opener was removed', () => {
    const first = page();
    const fallback = document.createElement('button');
    document.body.append(fallback);
    const named = openModal({ title: 'T', body: bodyWithInput().body, returnFocus: () => fallback });
    first.opener.remove();
    named.close();
    expect(document.activeElement).toBe(fallback);

    document.body.replaceChildren();
    const second = page();
    const hidden = document.createElement('h1');
    hidden.tabIndex = -1;
    const hiddenSection = document.createElement('section');
    hiddenSection.hidden = true;
    hiddenSection.append(hidden);
    document.body.prepend(hiddenSection);
    const headed = openModal({ title: 'T', body: bodyWithInput().body, returnFocus: () => null });
    second.opener.remove();
    headed.close();
    expect(document.activeElement).toBe(second.heading);
  });
});
