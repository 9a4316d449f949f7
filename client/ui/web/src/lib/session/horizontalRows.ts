// Horizontal rows over a page: a vertical wheel over a sideways-scrolling row moves it sideways, and
// a mouse drag past 6 pixels pulls the row (its ending click is swallowed). Touch and pen are the
// browser's.

const DRAG_SLOP = 6;

function overflowsSideways(el: HTMLElement): boolean {
  const style = getComputedStyle(el);
  return /(auto|scroll)/.test(style.overflowX) && el.scrollWidth - el.clientWidth > 1;
}

function overflowsDownwards(el: HTMLElement): boolean {
  const style = getComputedStyle(el);
  return /(auto|scroll)/.test(style.overflowY) && el.scrollHeight - el.clientHeight > 1;
}

/** The nearest sideways row from the target up to the page; a vertical scroller met first ends it. */
export function rowFor(target: EventTarget | null, page: HTMLElement): HTMLElement | null {
  let el = target instanceof HTMLElement ? target : null;
  while (el && el !== page) {
    if (overflowsSideways(el)) return el;
    if (overflowsDownwards(el)) return null;
    el = el.parentElement;
  }
  return null;
}

export function horizontalRows(page: HTMLElement): { destroy(): void } {
  let drag: { row: HTMLElement; x: number; y: number; left: number; active: boolean } | null = null;
  let swallowClick = false;

  const onwheel = (event: WheelEvent) => {
    if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    const row = rowFor(event.target, page);
    if (!row) return;
    const atStart = row.scrollLeft <= 0;
    const atEnd = row.scrollLeft + row.clientWidth >= row.scrollWidth - 1;
    if ((event.deltaY < 0 && atStart) || (event.deltaY > 0 && atEnd)) return;
    event.preventDefault();
    row.scrollLeft += event.deltaY;
  };

  const onpointerdown = (event: PointerEvent) => {
    if (event.pointerType !== 'mouse' || event.button !== 0) return;
    const row = rowFor(event.target, page);
    if (row) drag = { row, x: event.clientX, y: event.clientY, left: row.scrollLeft, active: false };
  };

  const onpointermove = (event: PointerEvent) => {
    if (!drag) return;
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    if (!drag.active) {
      if (Math.abs(dy) > DRAG_SLOP && Math.abs(dy) > Math.abs(dx)) {
        drag = null;
        return;
      }
      if (Math.abs(dx) <= DRAG_SLOP) return;
      drag.active = true;
      drag.row.style.cursor = 'grabbing';
      drag.row.style.userSelect = 'none';
    }
    drag.row.scrollLeft = drag.left - dx;
  };

  const end = () => {
    if (drag?.active) {
      swallowClick = true;
      drag.row.style.cursor = '';
      drag.row.style.userSelect = '';
    }
    drag = null;
  };

  const onclick = (event: MouseEvent) => {
    if (!swallowClick) return;
    swallowClick = false;
    event.preventDefault();
    event.stopPropagation();
  };

  page.addEventListener('wheel', onwheel, { passive: false });
  page.addEventListener('pointerdown', onpointerdown);
  window.addEventListener('pointermove', onpointermove);
  window.addEventListener('pointerup', end);
  window.addEventListener('pointercancel', end);
  page.addEventListener('click', onclick, true);
  return {
    destroy() {
      end();
      swallowClick = false;
      page.removeEventListener('wheel', onwheel);
      page.removeEventListener('pointerdown', onpointerdown);
      window.removeEventListener('pointermove', onpointermove);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      page.removeEventListener('click', onclick, true);
    },
  };
}
