// How the Media and Gamer modes turn a key or mouse press into the login dialog: Enter or Space
// (not auto-repeated) and any button press, unless they land on a control of the page.

// Panels marked "data-keeps-timer" stop the login dialog's timer while open: presses there leave it be.
const CONTROLS =
  'input, textarea, button, select, a, [contenteditable=""], [contenteditable="true"], [role="textbox"], [role="button"], [data-keeps-timer]';

/** Whether the event's target is a control (or inside one) that keeps its own keys and clicks. */
export function onControl(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest(CONTROLS) !== null;
}

/** Enter or Space, pressed rather than repeated. */
export function isOpeningKey(event: KeyboardEvent): boolean {
  if (event.repeat) return false;
  return event.key === 'Enter' || event.key === ' ' || event.code === 'Space';
}

/** Window listeners that open the dialog; the answer removes them. */
export function listenForOpening(open: () => void): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented || !isOpeningKey(event) || onControl(event.target)) return;
    event.preventDefault();
    open();
  };
  const onPointer = (event: PointerEvent) => {
    if (onControl(event.target)) return;
    open();
  };
  window.addEventListener('keydown', onKey);
  window.addEventListener('pointerdown', onPointer);
  return () => {
    window.removeEventListener('keydown', onKey);
    window.removeEventListener('pointerdown', onPointer);
  };
}
