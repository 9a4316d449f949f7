// Drawers that stand at the end side of the page slide in from that side: the right, or the left
// in a right-to-left language.

/** A horizontal slide of `px` towards the end side, for the page's current direction. */
export const fromEndSide = (px: number): number => (document.documentElement.dir === 'rtl' ? -px : px);
