// Looping for the page's background videos. A video comes round by being played again when it ends,
// not through the element's `loop` attribute: on Linux, WebKit loops a video with a seek that does not
// flush its media pipeline, and when that seek meets a frame still waiting for the page to draw it,
// the page's thread and the video's wait on each other for good and the whole lock screen freezes
// (seen on busy machines). Playing an ended video again starts it from the beginning with an
// ordinary seek, which clears the frames in flight first.

export function playsInALoop(video: HTMLVideoElement): { destroy(): void } {
  video.loop = false;
  const again = () => {
    video.play().catch((err: unknown) => {
      if (err instanceof DOMException && err.name === 'AbortError') return;
      console.warn('video could not start again:', video.src.slice(0, 80), err);
    });
  };
  video.addEventListener('ended', again);
  return { destroy: () => video.removeEventListener('ended', again) };
}
