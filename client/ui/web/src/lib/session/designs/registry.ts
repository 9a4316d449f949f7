// Which component draws each design. A new design is one component, its style sheet and a line here.

import type { Component } from 'svelte';
import type { DesignProps } from '../design';
import MenuDesign from '../MenuDesign.svelte';
import MirageDesign from './MirageDesign.svelte';
import NeonViceDesign from './NeonViceDesign.svelte';
import ObsidianDesign from './ObsidianDesign.svelte';
import { designName, type DesignName } from './rules';
import StarportDesign from './StarportDesign.svelte';

export const DESIGNS: Record<DesignName, Component<DesignProps>> = {
  arena: MenuDesign,
  cinema: MenuDesign,
  prism: MenuDesign,
  tablet: MenuDesign,
  holodeck: MenuDesign,
  starforge: MenuDesign,
  starport: StarportDesign,
  neonvice: NeonViceDesign,
  obsidian: ObsidianDesign,
  mirage: MirageDesign,
  aurora: MenuDesign,
  riptide: MenuDesign,
  voltage: MenuDesign,
  eclipse: MenuDesign,
};

export function designComponent(name: unknown): Component<DesignProps> {
  return DESIGNS[designName(name)];
}
