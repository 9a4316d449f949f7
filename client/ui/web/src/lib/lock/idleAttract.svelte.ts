// Shared with the attract modes: true exactly while the lock screen shows with no login dialog open,
// so that a mode pauses its animation and ignores input meanwhile.
class IdleAttract {
  active = $state(false);
}

export const idleAttract = new IdleAttract();
