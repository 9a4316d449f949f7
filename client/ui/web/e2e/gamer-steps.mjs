// The Gamer attract mode in pages of its own: with WebGL (the backdrop and posters drawn on the GPU,
// at rest and half way through a few changes of game, on a paused page clock so that each picture is
// taken at the same moment), and without (getContext answers no WebGL context, as in the real window
// on a machine without a GPU): the pictures drawn once, no CSS filter or running animation, nothing
// changing while a game shows.
import { join } from 'node:path';
import { STEP_WAIT_MS } from './waits.mjs';

/** Poster art: amber in the middle (the check reads it there), a title band and rings. */
const POSTER_COLOURS = ['#f59e0b', '#10b981', '#6366f1'];
/** Cover art: stripes that the blur should soften, and a title. */
const COVER_COLOURS = [
  ['#7c2d12', '#ea580c'],
  ['#064e3b', '#22d3ee'],
  ['#312e81', '#e879f9'],
];

function drawArt(page, kind, index) {
  return page.evaluate(
    ([kind, index, posters, covers]) => {
      const canvas = document.createElement('canvas');
      const g = canvas.getContext('2d');
      if (kind === 'poster') {
        canvas.width = 600;
        canvas.height = 900;
        g.fillStyle = '#0f172a';
        g.fillRect(0, 0, 600, 900);
        g.fillStyle = posters[index];
        g.fillRect(40, 160, 520, 580);
        g.strokeStyle = '#ffffff';
        g.lineWidth = 14;
        for (const r of [60, 120, 180]) {
          g.beginPath();
          g.arc(300, 450, r, 0, Math.PI * 2);
          g.stroke();
        }
        g.fillStyle = '#ffffff';
        g.font = 'bold 72px sans-serif';
        g.textAlign = 'center';
        g.fillText(`GAME ${index + 1}`, 300, 110);
        g.font = 'bold 40px sans-serif';
        g.fillText('THE POSTER', 300, 830);
      } else {
        canvas.width = 1280;
        canvas.height = 720;
        const [dark, light] = covers[index];
        for (let x = -720; x < 1280; x += 80) {
          g.fillStyle = (x / 80) % 2 === 0 ? dark : light;
          g.beginPath();
          g.moveTo(x, 720);
          g.lineTo(x + 80, 720);
          g.lineTo(x + 800, 0);
          g.lineTo(x + 720, 0);
          g.fill();
        }
        g.fillStyle = '#ffffff';
        g.font = 'bold 120px sans-serif';
        g.fillText(`COVER ${index + 1}`, 80, 420);
      }
      return canvas.toDataURL('image/png');
    },
    [kind, index, POSTER_COLOURS, COVER_COLOURS],
  );
}

const app = (index) => ({
  id: index + 1,
  name: ['Night Drive', 'Stone Garden', 'Orbital Drift'][index],
  visible: true,
  description: 'A game about testing the lock screen, with a description long enough for two lines.',
  game_genres: ['Action', 'Racing'],
  game_rating: 87,
  game_release_year: 2024,
  cover_asset_id: `cover-${index}`,
  poster_asset_id: `poster-${index}`,
});

/**
 * Opens the lock screen in a fresh page and hands it the three games' art. With `advance`, the page's
 * clock is paused and each wait moves it on by that step until what it waits for shows.
 */
export async function openLock(page, url, size = { width: 1280, height: 720 }, advance = null) {
  const shows = async (selector, timeout) => {
    if (!advance) return page.waitForSelector(selector, timeout ? { timeout } : {});
    for (let steps = 0; !(await page.locator(selector).first().isVisible()); steps++) {
      if (steps >= 600) throw new Error(`${selector} not shown after 600 steps of the page's clock`);
      await advance();
    }
  };
  await page.setViewportSize(size);
  await page.goto(`${url}/`);
  await shows('#stage-root', 10000);
  await page.evaluate(() => (window.__qv_fake.convertFileSrc = (path) => path));
  const art = {};
  for (let i = 0; i < 3; i++) {
    art[`cover-${i}`] = await drawArt(page, 'cover', i);
    art[`poster-${i}`] = await drawArt(page, 'poster', i);
  }
  await page.evaluate(
    (art) => window.__qv_fake.handle('get_client_menu_asset', ({ assetId }) => art[assetId]),
    art,
  );
  await page.evaluate(() =>
    window.__qv_fake.emit('client-runtime-state', {
      type: 'server_sync',
      kiosk_mode: true,
      session: null,
      display_mode: 'Desktop',
      has_server_admin: true,
      display_name: 'PC-07',
    }),
  );
  await shows('[data-page="lock"]');
}

export const showGamer = (page, gamer) =>
  page.evaluate(
    ([gamer, apps]) =>
      window.__qv_fake.emit('client-menu-data', {
        idle_screen: { enabled: true, mode: 'Gamer', gamer },
        categories: [{ apps }],
      }),
    [gamer, [0, 1, 2].map(app)],
  );

const gameOnScreen = (page) =>
  page.evaluate(
    () => document.querySelector('[data-attract="Gamer"] [data-game]:last-of-type')?.dataset.game,
  );

/** The mean colour of a square of the page's picture, read back through an image in the page. */
async function meanColour(page, x, y, size = 16) {
  const png = (await page.screenshot({ clip: { x, y, width: size, height: size } })).toString('base64');
  return page.evaluate(async (png) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const data = g.getImageData(0, 0, image.width, image.height).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += data[i + c];
    return sum.map((v) => Math.round(v / (data.length / 4)));
  }, png);
}

/**
 * Waits until the GPU has drawn every frame the page has asked for: a paused clock run forward draws
 * dozens of frames at once, and SwiftShader on a loaded machine can be further behind than a
 * screenshot waits. Reading a pixel back finishes the context's work first.
 */
const gpuSettled = (page) =>
  page.evaluate(() => {
    const canvas = document.querySelector('[data-attract="Gamer"] canvas');
    const gl = canvas?.getContext('webgl2') ?? canvas?.getContext('webgl');
    gl?.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  });

/** The changes of game pictured half way: a 3D turn, a slide with its motion blur, the carousel. */
const EFFECTS = ['CubeTurn3D', 'SlideHorizontal', 'CarouselTurn'];

const near = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

/**
 * `browser` gives each step a context of its own: the paused clock of the first one holds every page
 * of its context.
 */
export async function gamerSteps({ browser, url, step, expect, out, consoleLines, effects = EFFECTS }) {
  const shot = (page, name) => page.screenshot({ path: join(out, `${name}.png`) });
  await step(
    'the Gamer mode draws with WebGL: at rest and half way through its changes of game',
    async () => {
      // At 1.5 device pixels per CSS pixel the canvas is larger than the backdrop textures.
      const context = await browser.newContext({ deviceScaleFactor: 1.5 });
      context.setDefaultTimeout(STEP_WAIT_MS);
      const page = await context.newPage();
      const logged = [];
      page.on('console', (msg) => logged.push(`${msg.type()}: ${msg.text()}`));
      // The clock moved on by `ms` in steps of 100 ms, one frame each. The renderer counts at most
      // 100 ms of a longer gap between two frames, so in such steps its time stays the page's, and a
      // change pictured 700 ms in is pictured at that moment in every run.
      const stepClock = async (ms) => {
        for (let left = ms; left > 0; left -= 100) await context.clock.fastForward(Math.min(100, left));
      };
      // From a game's coming: the renderer counts a change from its first frame, which at the
      // renderer's rate comes two of the clock's 16 ms animation frames later.
      const sinceGameCame = async (ms) => {
        await context.clock.fastForward(32);
        await stepClock(ms - 32);
      };
      try {
        // The page's time moves only when the test says so, from before the page loads. On a clock that
        // follows the real one, a frame that software WebGL draws in more than a frame's time makes the
        // clock catch up with ever more frames at once, and the page stops answering (seen on loaded
        // machines, where the lock screen's first reveal then never came).
        await context.clock.install();
        await context.clock.pauseAt(Date.now() + 1000);
        await openLock(page, url, undefined, () => context.clock.runFor(100));
        await showGamer(page, {
          slide_duration_secs: 5,
          playback_order: 'Sequential',
          transition: 'CubeTurn3D',
          poster_frame: 'Gold',
          poster_tilt: 'Right',
          poster_tilt_deg: 6,
        });
        await page.waitForFunction(
          () => document.querySelector('[data-attract="Gamer"] [data-game="1"]'),
          null,
          {
            polling: 50,
          },
        );
        const renderer = await page.evaluate(
          () => document.querySelector('[data-attract="Gamer"]').dataset.renderer,
        );
        expect(renderer === 'webgl2', `renderer ${renderer}`);
        await sinceGameCame(1500);
        await gpuSettled(page);
        await page.waitForTimeout(300);
        // The poster's amber middle on the right (its quad rests at x = 0.61 in clip units with a gold
        // frame and a 6° tilt), the backdrop (not the plain colour) elsewhere.
        const poster = await meanColour(page, 1021, 352);
        expect(near(poster, [245, 158, 11], 40), `poster middle ${poster}`);
        const backdrop = await meanColour(page, 600, 80);
        expect(!near(backdrop, [5, 6, 12], 12), `backdrop ${backdrop}`);
        await shot(page, '5f-gamer-webgl-rest');
        // Time since the game on screen came.
        let shown = 1500;
        for (const [i, transition] of effects.entries()) {
          const game = String(((i + 1) % 3) + 1);
          await showGamer(page, {
            slide_duration_secs: 5,
            playback_order: 'Sequential',
            transition,
            poster_frame: 'Gold',
            poster_tilt: 'Right',
            poster_tilt_deg: 6,
          });
          // The game at rest in one move of the clock, but for the last frames before the change:
          // software WebGL takes about a second a frame on a loaded machine, and every frame of the
          // rest drawn made this step the longest of the tests. The renderer's slow zoom, which
          // counts that move as 100 ms, then runs behind the page's time by the same amount in every
          // run.
          await context.clock.fastForward(5000 - shown - 200);
          await stepClock(200);
          await page.waitForFunction(
            (game) => document.querySelector(`[data-attract="Gamer"] [data-game="${game}"]`),
            game,
            {
              polling: 50,
            },
          );
          await sinceGameCame(700);
          await gpuSettled(page);
          await page.waitForTimeout(300);
          await shot(page, `5g-gamer-webgl-${transition}`);
          // The change ends.
          await stepClock(700);
          shown = 1400;
        }
        await stepClock(800);
        await gpuSettled(page);
        await page.waitForTimeout(300);
        const last = String((effects.length % 3) + 1);
        expect(
          (await gameOnScreen(page)) === last,
          `one game left on screen, got ${await gameOnScreen(page)}`,
        );
        const errors = logged.filter((line) => line.includes('[IdleGamer]'));
        expect(errors.length === 0, `log lines: ${errors.join('; ')}`);
      } finally {
        consoleLines.push(...logged.map((line) => `gamer page: ${line}`));
        await context.close();
      }
    },
  );

  await step(
    'without WebGL the Gamer mode shows its pictures drawn once, and nothing moves between games',
    async () => {
      const context = await browser.newContext();
      context.setDefaultTimeout(STEP_WAIT_MS);
      const page = await context.newPage();
      try {
        await page.addInitScript(() => {
          const getContext = HTMLCanvasElement.prototype.getContext;
          HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
            return /webgl/i.test(type) ? null : getContext.call(this, type, ...rest);
          };
        });
        await openLock(page, url);
        await showGamer(page, {
          slide_duration_secs: 5,
          playback_order: 'Sequential',
          transition: 'CubeTurn3D',
          poster_frame: 'Polaroid',
          poster_tilt: 'Left',
        });
        await page.waitForSelector(
          '[data-attract="Gamer"][data-renderer="css"] [data-game="1"] canvas.poster',
        );
        // Past the crossfade in, a game at rest: nothing in the page changes until the next one.
        await page.waitForTimeout(1600);
        const still = await page.evaluate(async () => {
          const root = document.querySelector('[data-attract="Gamer"]');
          let changes = 0;
          const observer = new MutationObserver((records) => (changes += records.length));
          observer.observe(root, { subtree: true, attributes: true, childList: true, characterData: true });
          await new Promise((r) => setTimeout(r, 2000));
          observer.disconnect();
          const painted = [...root.querySelectorAll('*')].map((el) => getComputedStyle(el));
          return {
            changes,
            animations: document.getAnimations().filter((a) => root.contains(a.effect?.target ?? null))
              .length,
            filters: painted.filter((s) => s.filter !== 'none' || s.backdropFilter !== 'none').length,
            blends: painted.filter((s) => s.mixBlendMode !== 'normal').length,
            shadows: painted.filter((s) => s.boxShadow !== 'none').length,
          };
        });
        expect(
          still.changes === 0 &&
            still.animations === 0 &&
            still.filters === 0 &&
            still.blends === 0 &&
            still.shadows === 0,
          `at rest: ${JSON.stringify(still)}`,
        );
        const backdrop = await meanColour(page, 600, 80);
        expect(!near(backdrop, [5, 6, 12], 12), `backdrop ${backdrop}`);
        await shot(page, '5h-gamer-css-rest');
        await page.waitForSelector('[data-attract="Gamer"] [data-game="2"]', { timeout: 6000 });
        await page.waitForTimeout(500);
        await shot(page, '5i-gamer-css-crossfade');
      } finally {
        await context.close();
      }
    },
  );
}
