// The washes over the Standard scene and the CSS stand-in's pulse, moved by the scene's own clock.
// The scene's shader draws the washes into its own frames: layers blended over a canvas would make the
// page composite the whole screen at every frame.

export interface WashLook {
  /** The CSS stand-in's pulse of saturation, brightness and 4 % scale over 9 s. */
  auroraFilter: string;
  auroraScale: number;
}

/** 0 at the start, 1 after `seconds`, 0 again after twice that, eased like an alternating animation. */
function swing(t: number, seconds: number): number {
  return 0.5 - 0.5 * Math.cos((Math.PI * t) / seconds);
}

/** Where each wash is at scene time `t`, each 0..1 (the scene's shader draws them from these). */
export interface WashPhases {
  /** Soft-light glows drifting diagonally, there and back over 34 s. */
  ambient: number;
  /** Screen-blended band sweeping sideways, there and back over 24 s. */
  cinema: number;
  /** Film grain opacity, breathing between 0.035 and 0.075 over 10 s. */
  grain: number;
}

export function washPhases(t: number): WashPhases {
  return { ambient: swing(t, 34), cinema: swing(t, 24), grain: 0.035 + 0.04 * swing(t, 10) };
}

export function washLook(t: number): WashLook {
  const pulse = swing(t, 9);
  return {
    auroraFilter: `saturate(${(1 + 0.25 * pulse).toFixed(3)}) brightness(${(1 + 0.12 * pulse).toFixed(3)})`,
    auroraScale: 1 + 0.04 * pulse,
  };
}
