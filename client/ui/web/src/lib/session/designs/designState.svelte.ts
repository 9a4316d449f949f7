// The view state of one design: its search text, chosen category, drawers, the app selected in a
// deck, the call-cashier lock, and the session texts it shows.

import { localeState } from '$lib/i18n.svelte';
import { aiChatStore } from '$lib/stores/aiChat.svelte';
import { clientStore } from '$lib/stores/client.svelte';
import type { DesignProps } from '../design';
import {
  categoryEntries,
  clockText,
  dateText,
  designName,
  identity,
  libraryApps,
  moneyLine,
  ownHeroCandidates,
  selectedApp,
  sessionTimer,
  type DesignSession,
} from './rules';

export const CASHIER_LOCK_MS = 30_000;
export const CASHIER_CONFIRM_MS = 2_500;

/** Call cashier: one command per 30 s, whatever the answer; a true answer shows its confirmation. */
export class CashierCall {
  locked = $state(false);
  confirmed = $state(false);
  private timers: ReturnType<typeof setTimeout>[] = [];

  constructor(private readonly call: () => Promise<boolean>) {}

  async press(): Promise<void> {
    if (this.locked) return;
    this.locked = true;
    this.timers.push(setTimeout(() => (this.locked = false), CASHIER_LOCK_MS));
    const answer = await this.call();
    if (answer === true) {
      this.confirmed = true;
      this.timers.push(setTimeout(() => (this.confirmed = false), CASHIER_CONFIRM_MS));
    }
  }

  dispose(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
  }
}

export class DesignState {
  search = $state('');
  category = $state<string | null>(null);
  drawerOpen = $state(false);
  chosenId = $state<string | null>(null);
  direction = $state<-1 | 0 | 1>(0);
  readonly cashier = new CashierCall(() => clientStore.callCashier());

  readonly design = $derived.by(() => designName(this.props().design));
  readonly session = $derived.by(() => clientStore.serverSession as DesignSession | null);
  readonly identity = $derived.by(() => identity(this.design, this.session, this.props().isMemberSession));
  readonly timer = $derived.by(() =>
    sessionTimer(this.design, clientStore.runtimeElapsedSeconds, this.session),
  );
  readonly money = $derived.by(() =>
    moneyLine(this.design, this.session, this.props().isMemberSession, this.props().memberDashboard),
  );
  readonly clock = $derived.by(() => clockText(clientStore.runtimeClockUnixMs, clientStore.runtimeClockHms));
  readonly clockSeconds = $derived.by(() =>
    clockText(clientStore.runtimeClockUnixMs, clientStore.runtimeClockHms, true),
  );
  readonly date = $derived.by(() => dateText(clientStore.runtimeClockUnixMs, localeState.current));
  readonly entries = $derived.by(() => categoryEntries(this.props().gridCategories));
  readonly library = $derived.by(() => libraryApps(this.props().gridCategories, this.category));
  readonly candidates = $derived.by(() => ownHeroCandidates(this.props().categories, this.search));
  readonly selected = $derived.by(() =>
    selectedApp(this.chosenId, this.props().heroApp, this.library, this.candidates),
  );
  readonly chatAvailable = $derived.by(() => aiChatStore.info?.enabled === true);
  readonly qr = $derived.by(() => clientStore.persistentQrView);
  readonly hasSide = $derived.by(() => this.props().sideMenuSections.length > 0);

  constructor(private readonly props: () => DesignProps) {
    this.search = props().searchQuery;
  }

  setSearch(text: string): void {
    this.search = text;
    this.props().onSearchChange(text);
  }

  choose(categoryId: string | null): void {
    this.category = categoryId;
  }

  select(appId: string, direction: -1 | 0 | 1): void {
    this.chosenId = appId;
    this.direction = direction;
  }

  toggleChat(): void {
    aiChatStore.open = !aiChatStore.open;
  }
}
