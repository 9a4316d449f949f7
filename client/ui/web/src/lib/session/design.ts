// What the game-mode page gives the design it draws: live data and the callbacks.

import type { ClientBackground, MenuLayout, RenderTier, SideMenuSection } from './frame';
import type { HeroMotion, MenuAppView, MenuCard, MenuCategoryView } from './menu';

export interface DesignProps {
  design: string;
  categories: MenuCategoryView[];
  gridCategories: MenuCategoryView[];
  menuLayout: MenuLayout;
  background: ClientBackground;
  backgroundValue: string;
  themeAccent: string;
  themeGlow: string;
  cardOpacity: number;
  surfaceOpacity: number;
  heroApp: MenuAppView | null;
  heroTransitionKey: string;
  heroTransitionIn: HeroMotion;
  heroTransitionOut: HeroMotion;
  heroKindLabel: string;
  heroKindIcon: string;
  loading: boolean;
  searchQuery: string;
  pinnedApps: MenuAppView[];
  activeAnnouncements: MenuCard[];
  activeEvents: MenuCard[];
  sideLinkApps: MenuAppView[];
  sideMenuSections: SideMenuSection[];
  welcomeText: string;
  isMemberSession: boolean;
  memberDrawerOpen: boolean;
  memberDashboard: unknown;
  loadingMemberDashboard: boolean;
  animationTier: RenderTier;
  onLaunchApp: (app: MenuAppView) => void;
  onOpenEvent: (event: MenuCard) => void;
  onOpenAnnouncement: (announcement: MenuCard) => void;
  onSearchChange: (text: string) => void;
  onOrder: () => void;
  onLogout: () => void;
  onToggleMemberPanel: () => void;
  onCloseMemberPanel: () => void;
  onRefreshMember: () => void;
  onSetUsername: (name: string) => Promise<boolean>;
  onSetPassword: (change: {
    newPassword: string;
    currentPassword: string | null;
    setupMode: boolean;
  }) => Promise<boolean>;
}
