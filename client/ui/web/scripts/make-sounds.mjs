// Synthesises the interface's 24 sounds and writes them to static/sounds/ as MP3 (MPEG-1 Layer III,
// mono, 44,100 Hz) with an ID3v2.4 tag naming the encoder. The output is deterministic; the files
// are committed, so this runs only when a sound changes: node scripts/make-sounds.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { Mp3Encoder } from '@breezystack/lamejs';

const RATE = 44100;
const KBPS = 64;
const ENCODER_NAME = 'Quorvanta make-sounds (lamejs)';

// Equal-tempered note frequency from a name such as "A4" or "C#5".
function note(name) {
  const m = /^([A-G])(#?)(\d)$/.exec(name);
  const semis = { C: -9, D: -7, E: -5, F: -4, G: -2, A: 0, B: 2 }[m[1]] + (m[2] ? 1 : 0);
  return 440 * 2 ** (semis / 12 + (Number(m[3]) - 4));
}

function seededNoise(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 31 - 1;
  };
}

class Track {
  constructor(seconds) {
    this.data = new Float32Array(Math.round(seconds * RATE));
  }
  // A struck tone: partials [ratio, gain], exponential decay, a short attack.
  tone(freq, at, { dur = 1, decay = 4, gain = 0.5, partials = [[1, 1]], attack = 0.005, vibrato = 0 } = {}) {
    const start = Math.round(at * RATE);
    const length = Math.min(Math.round(dur * RATE), this.data.length - start);
    for (let i = 0; i < length; i++) {
      const t = i / RATE;
      const env = Math.min(1, t / attack) * Math.exp(-decay * t) * Math.min(1, (length - i) / (0.01 * RATE));
      const f = freq * (1 + vibrato * Math.sin(2 * Math.PI * 5 * t));
      let v = 0;
      for (const [ratio, g] of partials) v += g * Math.sin(2 * Math.PI * f * ratio * t);
      this.data[start + i] += gain * env * v;
    }
    return this;
  }
  // A pitch glide from f0 to f1.
  sweep(f0, f1, at, dur, gain = 0.4, decay = 2) {
    const start = Math.round(at * RATE);
    const length = Math.min(Math.round(dur * RATE), this.data.length - start);
    let phase = 0;
    for (let i = 0; i < length; i++) {
      const t = i / RATE;
      const f = f0 + (f1 - f0) * (i / length);
      phase += (2 * Math.PI * f) / RATE;
      const env = Math.min(1, t / 0.005) * Math.exp(-decay * t) * Math.min(1, (length - i) / (0.01 * RATE));
      this.data[start + i] += gain * env * Math.sin(phase);
    }
    return this;
  }
  // A filtered noise burst (knocks and taps).
  thump(at, { dur = 0.12, gain = 0.6, body = 120, seed = 1 } = {}) {
    const rnd = seededNoise(seed);
    const start = Math.round(at * RATE);
    const length = Math.min(Math.round(dur * RATE), this.data.length - start);
    let low = 0;
    for (let i = 0; i < length; i++) {
      const t = i / RATE;
      low += 0.2 * (rnd() - low);
      const env = Math.exp(-40 * t);
      this.data[start + i] += gain * env * (0.6 * low + 0.6 * Math.sin(2 * Math.PI * body * t));
    }
    return this;
  }
  samples() {
    let peak = 0;
    for (const v of this.data) peak = Math.max(peak, Math.abs(v));
    const scale = peak > 0 ? 0.8 / peak : 0;
    const out = new Int16Array(this.data.length);
    const fade = Math.round(0.02 * RATE);
    for (let i = 0; i < out.length; i++) {
      const edge = Math.min(1, (out.length - i) / fade);
      out[i] = Math.round(Math.max(-1, Math.min(1, this.data[i] * scale * edge)) * 32767);
    }
    return out;
  }
}

const BELL = [
  [1, 1],
  [2.01, 0.45],
  [3.02, 0.25],
  [4.17, 0.12],
];
const PIANO = [
  [1, 1],
  [2, 0.5],
  [3, 0.25],
  [4, 0.12],
];
const SQUAREISH = [
  [1, 1],
  [3, 0.33],
  [5, 0.2],
];
const arpeggio = (track, names, at, step, opts) =>
  names.forEach((n, i) => track.tone(note(n), at + i * step, opts));

const SOUNDS = {
  'alarm-clock': [
    3.06,
    (t) =>
      [0, 0.5, 1, 1.5, 2, 2.5].forEach((s) =>
        [0, 0.12, 0.24].forEach((d) =>
          t.tone(note('A5'), s + d, { dur: 0.09, decay: 0, partials: SQUAREISH, gain: 0.4 }),
        ),
      ),
  ],
  'bubble-pop': [1.07, (t) => t.sweep(300, 1200, 0, 0.12, 0.6, 10).sweep(500, 1600, 0.25, 0.1, 0.4, 12)],
  'call-cashier': [
    2.06,
    (t) =>
      t
        .tone(note('E5'), 0, { dur: 1, decay: 3, partials: BELL })
        .tone(note('C5'), 0.6, { dur: 1.4, decay: 2.5, partials: BELL }),
  ],
  'crystal-drop': [
    1.54,
    (t) => arpeggio(t, ['E6', 'B6', 'E7'], 0, 0.08, { dur: 1.3, decay: 5, partials: BELL, gain: 0.35 }),
  ],
  'digital-pulse': [
    1.54,
    (t) =>
      [0, 0.2, 0.4, 0.6].forEach((s, i) =>
        t.tone(880 + i * 110, s, { dur: 0.12, decay: 6, partials: SQUAREISH, gain: 0.35 }),
      ),
  ],
  'door-knock': [
    2.53,
    (t) => [0, 0.22, 0.44, 1.2, 1.42, 1.64].forEach((s, i) => t.thump(s, { seed: i + 1 })),
  ],
  doorbell: [
    2.53,
    (t) =>
      t
        .tone(note('E5'), 0, { dur: 1.2, decay: 2, partials: BELL })
        .tone(note('C5'), 0.7, { dur: 1.8, decay: 1.6, partials: BELL }),
  ],
  'gentle-bell': [1.54, (t) => t.tone(note('E5'), 0, { dur: 1.5, decay: 2.5, partials: BELL, gain: 0.4 })],
  'harp-gliss': [
    1.54,
    (t) =>
      arpeggio(t, ['C5', 'E5', 'G5', 'C6', 'E6', 'G6', 'C7'], 0, 0.06, {
        dur: 1.2,
        decay: 4,
        partials: PIANO,
        gain: 0.3,
      }),
  ],
  'login-request': [
    1.54,
    (t) =>
      t
        .tone(note('G5'), 0, { dur: 0.6, decay: 4, partials: BELL })
        .tone(note('D6'), 0.2, { dur: 1.2, decay: 3, partials: BELL }),
  ],
  'login-welcome': [
    2.53,
    (t) => arpeggio(t, ['C5', 'E5', 'G5', 'C6'], 0, 0.15, { dur: 2, decay: 2, partials: BELL, gain: 0.35 }),
  ],
  logout: [
    2.53,
    (t) => arpeggio(t, ['C6', 'G5', 'E5', 'C5'], 0, 0.18, { dur: 2, decay: 2, partials: BELL, gain: 0.35 }),
  ],
  'metal-ping': [
    1.07,
    (t) =>
      t.tone(2100, 0, {
        dur: 1,
        decay: 5,
        partials: [
          [1, 1],
          [2.76, 0.5],
          [5.4, 0.25],
        ],
      }),
  ],
  'new-order': [
    1.54,
    (t) => arpeggio(t, ['E5', 'G5', 'C6'], 0, 0.12, { dur: 1, decay: 4, partials: BELL, gain: 0.4 }),
  ],
  'phone-ring': [
    3.55,
    (t) =>
      [0, 2].forEach((s) => {
        for (let i = 0; i < 20; i++)
          t.tone(i % 2 ? 480 : 440, s + i * 0.05, { dur: 0.05, decay: 0, gain: 0.35, partials: SQUAREISH });
      }),
  ],
  'piano-note': [1.54, (t) => t.tone(note('C5'), 0, { dur: 1.5, decay: 3, partials: PIANO })],
  'service-bell': [
    2.53,
    (t) =>
      t.tone(note('A6'), 0, {
        dur: 2.5,
        decay: 1.8,
        partials: [
          [1, 1],
          [2.4, 0.5],
          [4.1, 0.3],
          [5.6, 0.15],
        ],
      }),
  ],
  'session-end': [
    2.06,
    (t) =>
      t
        .tone(note('A5'), 0, { dur: 1, decay: 3, partials: BELL })
        .tone(note('E5'), 0.45, { dur: 1.6, decay: 2.2, partials: BELL }),
  ],
  'session-over': [
    3.06,
    (t) => arpeggio(t, ['G5', 'E5', 'C5'], 0, 0.5, { dur: 2, decay: 2, partials: BELL, gain: 0.4 }),
  ],
  'soft-chime': [
    2.06,
    (t) =>
      arpeggio(t, ['G5', 'D6'], 0, 0.25, { dur: 1.8, decay: 2.2, partials: BELL, gain: 0.3, attack: 0.02 }),
  ],
  'success-fanfare': [
    3.06,
    (t) => {
      arpeggio(t, ['C5', 'E5', 'G5'], 0, 0.15, { dur: 0.3, decay: 2, partials: SQUAREISH, gain: 0.3 });
      ['C5', 'E5', 'G5', 'C6'].forEach((n) =>
        t.tone(note(n), 0.5, { dur: 2.4, decay: 1.2, partials: SQUAREISH, gain: 0.2, vibrato: 0.004 }),
      );
    },
  ],
  'urgent-alarm': [
    3.06,
    (t) => {
      for (let i = 0; i < 6; i++) t.sweep(700, 1300, i * 0.5, 0.45, 0.5, 0);
    },
  ],
  'warm-glow': [
    2.06,
    (t) =>
      ['C4', 'E4', 'G4', 'C5'].forEach((n) =>
        t.tone(note(n), 0, { dur: 2, decay: 1.2, gain: 0.25, attack: 0.25, partials: PIANO }),
      ),
  ],
  'wood-tap': [
    1.07,
    (t) => [0, 0.15].forEach((s, i) => t.thump(s, { dur: 0.06, body: 900, gain: 0.5, seed: 10 + i })),
  ],
};

function syncsafe(n) {
  return [(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f];
}

function id3Tag(encoder) {
  const text = Buffer.concat([Buffer.from([3]), Buffer.from(encoder, 'utf8')]);
  const frame = Buffer.concat([
    Buffer.from('TSSE'),
    Buffer.from(syncsafe(text.length)),
    Buffer.from([0, 0]),
    text,
  ]);
  return Buffer.concat([
    Buffer.from('ID3'),
    Buffer.from([4, 0, 0]),
    Buffer.from(syncsafe(frame.length)),
    frame,
  ]);
}

function encodeMp3(samples) {
  const encoder = new Mp3Encoder(1, RATE, KBPS);
  const chunks = [];
  for (let i = 0; i < samples.length; i += 1152) {
    const out = encoder.encodeBuffer(samples.subarray(i, i + 1152));
    if (out.length > 0) chunks.push(Buffer.from(out));
  }
  chunks.push(Buffer.from(encoder.flush()));
  return Buffer.concat(chunks);
}

const dir = new URL('../static/sounds/', import.meta.url);
mkdirSync(dir, { recursive: true });
for (const [name, [seconds, compose]] of Object.entries(SOUNDS)) {
  const track = new Track(seconds);
  compose(track);
  const file = Buffer.concat([id3Tag(ENCODER_NAME), encodeMp3(track.samples())]);
  writeFileSync(new URL(`${name}.mp3`, dir), file);
}
console.log(`${Object.keys(SOUNDS).length} sounds written`);
