// The interface's sounds live under /sounds/ as MP3 files; a server setting may still name the
// old ".wav" files, which are played as the ".mp3" of the same name.

export const DEFAULT_WARNING_SOUND = '/sounds/session-end.mp3';
export const WARNING_VOLUME = 0.8;

const WAV_SOUND = /^\/sounds\/[a-z0-9-]+\.wav$/;

/** The sound to play for a configured path: the default when empty, ".wav" mapped to ".mp3". */
export function resolveSoundPath(sound: unknown): string {
  if (typeof sound !== 'string' || sound === '') return DEFAULT_WARNING_SOUND;
  return WAV_SOUND.test(sound) ? sound.slice(0, -'.wav'.length) + '.mp3' : sound;
}

export type SoundPlayer = (src: string, volume: number) => void;

/** Plays a sound once; a failure to load or play is ignored. */
export const playSound: SoundPlayer = (src, volume) => {
  try {
    const audio = new Audio(src);
    audio.volume = volume;
    void audio.play().catch(() => {});
  } catch {
    // No audio in this webview: the warning still shows.
  }
};
