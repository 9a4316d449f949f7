// A static single-page build: no server rendering, every route prerendered into a start file.
export const ssr = false;
export const prerender = true;

let contextMenuSuppressed = false;

export function load() {
  // The webview's own context menu (reload, inspect, ...) is never offered.
  if (!contextMenuSuppressed && typeof document !== 'undefined') {
    contextMenuSuppressed = true;
    document.addEventListener('contextmenu', (event) => event.preventDefault());
  }
  return {};
}
