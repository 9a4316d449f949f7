// The page's command wrappers, with the call shapes the stores use. Each passes the rejection on
// unchanged; the stores decide which failures become neutral values.
//
// Argument keys and answer types come from the program's command declarations through the
// generated wrappers (generated/commands.ts): a key the program does not declare fails the type
// check. Nothing else in the page calls the bridge's invoke by name; commands.test.ts checks it.

import type { Bridge } from './bridge-core';
import * as api from './generated/commands';
import type {
  AiChatTurn,
  ClientConfigSave,
  DisplayMode,
  GameLicenseRelease,
  GameLicenseRequest,
  GameLicenseWatch,
  IdleScreenAssetRef,
  MenuEventParticipation,
  PlaceOrderItem,
} from './types';

export type { MenuEventParticipation } from './types';

export class Commands {
  constructor(private readonly bridge: Bridge) {}

  // Login, logout, windows, shell
  userLogin(username: string, password: string) {
    return api.userLogin(this.bridge, { username, password });
  }
  cardLogin(uid: string) {
    return api.cardLogin(this.bridge, { uid });
  }
  userLogout() {
    return api.userLogout(this.bridge);
  }
  prepareWindow(locked: boolean, displayMode: DisplayMode) {
    return api.prepareWindow(this.bridge, { locked, displayMode });
  }
  revealWindow(locked: boolean, displayMode: DisplayMode) {
    return api.revealWindow(this.bridge, { locked, displayMode });
  }
  setShutdownGuard(enabled: boolean) {
    return api.setShutdownGuard(this.bridge, { enabled });
  }
  exitApp() {
    return api.exitApp(this.bridge);
  }
  uiLog(level: string, message: string, location?: string) {
    const args: api.UiLogArgs = { level, message };
    if (location !== undefined) args.location = location;
    return api.uiLog(this.bridge, args);
  }
  requestClientMenu() {
    return api.requestClientMenu(this.bridge);
  }

  // Configuration and administrator credentials
  getClientConfig() {
    return api.getClientConfig(this.bridge);
  }
  saveClientConfig(config: ClientConfigSave) {
    return api.saveClientConfig(this.bridge, { config });
  }
  restoreDefaultConfig() {
    return api.restoreDefaultConfig(this.bridge);
  }
  discoverServer() {
    return api.discoverServer(this.bridge);
  }
  hasLocalAdminCredentials() {
    return api.hasLocalAdminCredentials(this.bridge);
  }
  setupLocalAdmin(username: string, password: string, confirmPassword: string) {
    return api.setupLocalAdmin(this.bridge, { username, password, confirmPassword });
  }
  updateLocalAdmin(currentPassword: string, newUsername: string, newPassword: string) {
    return api.updateLocalAdmin(this.bridge, { currentPassword, newUsername, newPassword });
  }

  // Assets and icons
  getClientMenuAsset(assetId: string) {
    return api.getClientMenuAsset(this.bridge, { assetId });
  }
  getClientBackgroundAsset(assetId: string) {
    return api.getClientBackgroundAsset(this.bridge, { assetId });
  }
  syncIdleScreenAssets(items: IdleScreenAssetRef[]) {
    return api.syncIdleScreenAssets(this.bridge, { items });
  }
  getIdleAssetServerPort() {
    return api.getIdleAssetServerPort(this.bridge);
  }
  resolveAppIconPath(exePath: string) {
    return api.resolveAppIconPath(this.bridge, { exePath });
  }

  // Applications
  checkAppExists(exePath: string) {
    return api.checkAppExists(this.bridge, { exePath });
  }
  launchMenuApp(exePath: string, launchUri: string | null, storeUrl: string | null) {
    return api.launchMenuApp(this.bridge, { exePath, launchUri, storeUrl });
  }

  // Cafeteria
  getProducts() {
    return api.getProducts(this.bridge);
  }
  getProductPhotos() {
    return api.getProductPhotos(this.bridge);
  }
  placeOrder(items: PlaceOrderItem[], note: string | null) {
    return api.placeOrder(this.bridge, { items, note });
  }
  callCashier() {
    return api.callCashier(this.bridge, {});
  }
  getOpenOrdersTotal() {
    return api.getOpenOrdersTotal(this.bridge);
  }

  // Guest login requests
  getGuestLoginOptions() {
    return api.getGuestLoginOptions(this.bridge);
  }
  sendGuestLoginRequest(minutes: number, quotedAmount: number) {
    return api.sendGuestLoginRequest(this.bridge, { minutes, quotedAmount });
  }
  cancelGuestLoginRequest() {
    return api.cancelGuestLoginRequest(this.bridge);
  }

  // Menu engagement
  trackMenuAnnouncementImpression(announcementId: string) {
    return api.trackMenuAnnouncementImpression(this.bridge, { announcementId });
  }
  trackMenuAnnouncementClick(announcementId: string) {
    return api.trackMenuAnnouncementClick(this.bridge, { announcementId });
  }
  trackMenuEventImpression(eventId: string) {
    return api.trackMenuEventImpression(this.bridge, { eventId });
  }
  trackMenuEventClick(eventId: string) {
    return api.trackMenuEventClick(this.bridge, { eventId });
  }
  submitMenuEventParticipation(data: MenuEventParticipation) {
    return api.submitMenuEventParticipation(this.bridge, { ...data });
  }

  // Member account
  getMemberDashboard() {
    return api.getMemberDashboard(this.bridge);
  }
  setMemberUsername(username: string) {
    return api.setMemberUsername(this.bridge, { username });
  }
  setMemberPasswordV2(currentPassword: string | null, newPassword: string, setupMode: boolean) {
    return api.setMemberPasswordV2(this.bridge, { currentPassword, newPassword, setupMode });
  }
  memberQrStart() {
    return api.memberQrStart(this.bridge);
  }
  memberQrPoll(pollToken: string) {
    return api.memberQrPoll(this.bridge, { pollToken });
  }
  memberClaimStart() {
    return api.memberClaimStart(this.bridge);
  }

  // Assistant chat
  sendAiChatMessage(requestId: string, text: string, history: AiChatTurn[]) {
    return api.sendAiChatMessage(this.bridge, { requestId, text, history });
  }
  getAiChatInfo() {
    return api.getAiChatInfo(this.bridge);
  }
  exportAiChatTranscript(contents: string) {
    return api.exportAiChatTranscript(this.bridge, { contents });
  }

  // Lent game accounts
  requestGameLicense(request: GameLicenseRequest) {
    return api.requestGameLicense(this.bridge, { ...request });
  }
  startGameLicenseProcessWatcher(watch: GameLicenseWatch) {
    return api.startGameLicenseProcessWatcher(this.bridge, { ...watch });
  }
  stopGameLicenseProcessWatcher(licenseId: number) {
    return api.stopGameLicenseProcessWatcher(this.bridge, { licenseId });
  }
  releaseGameLicense(release: GameLicenseRelease) {
    return api.releaseGameLicense(this.bridge, { ...release });
  }
}

/** The names above, in one list (the bridge test checks each wrapper against it). */
export const COMMAND_NAMES = [
  'user_login',
  'card_login',
  'user_logout',
  'prepare_window',
  'reveal_window',
  'set_shutdown_guard',
  'exit_app',
  'ui_log',
  'request_client_menu',
  'get_client_config',
  'save_client_config',
  'restore_default_config',
  'discover_server',
  'has_local_admin_credentials',
  'setup_local_admin',
  'update_local_admin',
  'get_client_menu_asset',
  'get_client_background_asset',
  'sync_idle_screen_assets',
  'get_idle_asset_server_port',
  'resolve_app_icon_path',
  'check_app_exists',
  'launch_menu_app',
  'get_products',
  'get_product_photos',
  'place_order',
  'call_cashier',
  'get_open_orders_total',
  'get_guest_login_options',
  'send_guest_login_request',
  'cancel_guest_login_request',
  'track_menu_announcement_impression',
  'track_menu_announcement_click',
  'track_menu_event_impression',
  'track_menu_event_click',
  'submit_menu_event_participation',
  'get_member_dashboard',
  'set_member_username',
  'set_member_password_v2',
  'member_qr_start',
  'member_qr_poll',
  'member_claim_start',
  'send_ai_chat_message',
  'get_ai_chat_info',
  'export_ai_chat_transcript',
  'request_game_license',
  'start_game_license_process_watcher',
  'stop_game_license_process_watcher',
  'release_game_license',
] as const;
