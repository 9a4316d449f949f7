import { afterEach, describe, expect, it, vi } from 'vitest';
import { listenForOpening, onControl } from './attractInput';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('opening the login dialog from the Media and Gamer modes', () => {
  it('keys and presses on the surface open it; on controls, repeats and other keys they do not', () => {
    document.body.innerHTML = `<div id="surface"><span id="plain"></span></div>
      <div role="dialog"><input id="field"><button id="button"><i id="inner"></i></button>
      <div id="editable" contenteditable="true"></div><div id="tb" role="textbox"></div><a id="link" href="#">x</a></div>`;
    const open = vi.fn();
    const stop = listenForOpening(open);
    const key = (id: string, init: KeyboardEventInit) =>
      document
        .getElementById(id)!
        .dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    const press = (id: string) =>
      document
        .getElementById(id)!
        .dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 2 }));

    key('plain', { key: 'Enter' });
    key('plain', { key: ' ', code: 'Space' });
    press('plain');
    expect(open).toHaveBeenCalledTimes(3);

    key('plain', { key: 'Enter', repeat: true });
    key('plain', { key: 'a' });
    for (const id of ['field', 'inner', 'editable', 'tb', 'link']) {
      key(id, { key: 'Enter' });
      press(id);
    }
    expect(open).toHaveBeenCalledTimes(3);

    stop();
    press('plain');
    expect(open).toHaveBeenCalledTimes(3);
    expect(onControl(null)).toBe(false);
  });
});
