import { describe, expect, it } from 'vitest';
import { posterLayout } from './gamerArt';

describe('gamer poster canvas', () => {
  it.each([
    // picture, frame, tilt: image, framed, canvas
    [[600, 900], 'bold', 0, [667, 1000], [707, 1040], [1007, 1340]],
    [[600, 900], 'polaroid', 0, [667, 1000], [707, 1078], [1007, 1378]],
    [[600, 900], 'none', 0, [667, 1000], [667, 1000], [967, 1300]],
    [[600, 900], 'bold', 30, [667, 1000], [707, 1040], [1433, 1555]],
    [[600, 900], 'bold', -30, [667, 1000], [707, 1040], [1433, 1555]],
    // A panorama is cropped to twice as wide as high.
    [[4000, 100], 'slim', 0, [2000, 1000], [2018, 1018], [2318, 1318]],
  ] as const)('%j in %s turned %i°', ([w, h], frame, tilt, image, framed, canvas) => {
    const layout = posterLayout(w, h, frame, tilt);
    expect([layout.imageWidth, layout.imageHeight]).toEqual(image);
    expect([layout.framedWidth, layout.framedHeight]).toEqual(framed);
    expect([layout.canvasWidth, layout.canvasHeight]).toEqual(canvas);
  });
});
