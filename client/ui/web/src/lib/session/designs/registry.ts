// Which component draws each design. A new design is one component, its style sheet and a line here.

import type { Component } from 'svelte';
import type { DesignProps } from '../design';
import ArenaDesign from './ArenaDesign.svelte';
import AuroraDesign from './AuroraDesign.svelte';
import CinemaDesign from './CinemaDesign.svelte';
import EclipseDesign from './EclipseDesign.svelte';
import HolodeckDesign from './HolodeckDesign.svelte';
import MirageDesign from './MirageDesign.svelte';
import NeonViceDesign from './NeonViceDesign.svelte';
import ObsidianDesign from './ObsidianDesign.svelte';
import PrismDesign from './PrismDesign.svelte';
import RiptideDesign from './RiptideDesign.svelte';
import StarforgeDesign from './StarforgeDesign.svelte';
import StarportDesign from './StarportDesign.svelte';
import TabletDesign from './TabletDesign.svelte';
import VoltageDesign from './VoltageDesign.svelte';
import { designName, type DesignName } from './rules';

export const DESIGNS: Record<DesignName, Component<DesignProps>> = {
  arena: ArenaDesign,
  cinema: CinemaDesign,
  prism: PrismDesign,
  tablet: TabletDesign,
  holodeck: HolodeckDesign,
  starforge: StarforgeDesign,
  starport: StarportDesign,
  neonvice: NeonViceDesign,
  obsidian: ObsidianDesign,
  mirage: MirageDesign,
  aurora: AuroraDesign,
  riptide: RiptideDesign,
  voltage: VoltageDesign,
  eclipse: EclipseDesign,
};

export function designComponent(name: unknown): Component<DesignProps> {
  return DESIGNS[designName(name)];
}
