// Looping for the page's background videos. A video comes round by being played again when it ends,
// not through the element's `loop` attribute: on Linux, WebKit loops a video with a seek that does not
// flush its media pipeline, and when that seek meets a frame still waiting for the page to draw it,
// the page's thread and the video's wait on each other for good and the whole lock screen freezes
// (seen on busy machines). Playing an ended video again starts it from the beginning with an
// ordinary seek, which clears the frames in flight first.
//
// It is played again on whichever of "pause" and "ended" comes first while it stands at its end: on a
// busy machine a video was seen to stand at its end for good when only "ended" started it again. A
// start cut short while it still stands there is tried again; a new source starts by itself.

/** How long after a start cut short the video is tried again. */
export const RETRY_MS = 250;

export function playsInALoop(video: HTMLVideoElement): { destroy(): void } {
  video.loop = false;
  let retry: ReturnType<typeof setTimeout> | undefined;
  const standsAtItsEnd = () =>
    video.isConnected &&
    video.paused &&
    (video.ended || (Number.isFinite(video.duration) && video.currentTime >= video.duration - 0.05));
  const again = () => {
    clearTimeout(retry);
    retry = undefined;
    if (!standsAtItsEnd()) return;
    video.play().catch((err: unknown) => {
      if (err instanceof DOMException && err.name === 'AbortError') {
        retry = setTimeout(again, RETRY_MS);
        return;
      }
      console.warn('video could not start again:', video.src.slice(0, 80), err);
    });
  };
  video.addEventListener('pause', again);
  video.addEventListener('ended', again);
  return {
    destroy: () => {
      clearTimeout(retry);
      video.removeEventListener('pause', again);
      video.removeEventListener('ended', again);
    },
  };
}
