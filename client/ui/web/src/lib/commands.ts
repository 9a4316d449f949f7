// One typed wrapper per command the interface invokes. Each passes the rejection on unchanged;
// the stores decide which failures become neutral values.

import type { Bridge } from './bridge-core';
import type {
  AiChatInfoData,
  AiChatTurn,
  ClientConfigSave,
  ClientConfigView,
  DisplayMode,
  GameLicenseRelease,
  GameLicenseRequest,
  GameLicenseWatch,
  GuestLoginOptionsData,
  IdleScreenAssetRef,
  IdleScreenLocalAsset,
  LicenseResponse,
  LoginAttemptResult,
  MenuEventSubmissionField,
  PlaceOrderItem,
} from './types';

export interface MenuEventParticipation {
  eventId: string;
  fields: MenuEventSubmissionField[] | null;
  fullName: string | null;
  phone: string | null;
  email: string | null;
}

export class Commands {
  constructor(private readonly bridge: Bridge) {}

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.bridge.invoke<T>(cmd, args);
  }

  // Login, logout, windows, shell
  userLogin(username: string, password: string) {
    return this.call<LoginAttemptResult>('user_login', { username, password });
  }
  cardLogin(uid: string) {
    return this.call<LoginAttemptResult>('card_login', { uid });
  }
  userLogout() {
    return this.call<unknown>('user_logout');
  }
  prepareWindow(locked: boolean, displayMode: DisplayMode) {
    return this.call<unknown>('prepare_window', { locked, displayMode });
  }
  revealWindow(locked: boolean, displayMode: DisplayMode) {
    return this.call<unknown>('reveal_window', { locked, displayMode });
  }
  setShutdownGuard(enabled: boolean) {
    return this.call<null>('set_shutdown_guard', { enabled });
  }
  exitApp() {
    return this.call<never>('exit_app');
  }
  uiLog(level: string, message: string, location?: string) {
    const args: Record<string, unknown> = { level, message };
    if (location !== undefined) args.location = location;
    return this.call<null>('ui_log', args);
  }
  requestClientMenu() {
    return this.call<null>('request_client_menu');
  }

  // Configuration and administrator credentials
  getClientConfig() {
    return this.call<ClientConfigView>('get_client_config');
  }
  saveClientConfig(config: ClientConfigSave) {
    return this.call<null>('save_client_config', { config });
  }
  restoreDefaultConfig() {
    return this.call<ClientConfigView>('restore_default_config');
  }
  discoverServer() {
    return this.call<{ host: string; port: number } | null>('discover_server');
  }
  hasLocalAdminCredentials() {
    return this.call<boolean>('has_local_admin_credentials');
  }
  setupLocalAdmin(username: string, password: string, confirmPassword: string) {
    return this.call<unknown>('setup_local_admin', { username, password, confirmPassword });
  }
  updateLocalAdmin(currentPassword: string, newUsername: string, newPassword: string) {
    return this.call<null>('update_local_admin', { currentPassword, newUsername, newPassword });
  }

  // Assets and icons
  getClientMenuAsset(assetId: string) {
    return this.call<string>('get_client_menu_asset', { assetId });
  }
  getClientBackgroundAsset(assetId: string) {
    return this.call<string>('get_client_background_asset', { assetId });
  }
  syncIdleScreenAssets(items: IdleScreenAssetRef[]) {
    return this.call<IdleScreenLocalAsset[]>('sync_idle_screen_assets', { items });
  }
  getIdleAssetServerPort() {
    return this.call<number>('get_idle_asset_server_port');
  }
  resolveAppIconPath(exePath: string) {
    return this.call<string | null>('resolve_app_icon_path', { exePath });
  }

  // Applications
  checkAppExists(exePath: string) {
    return this.call<boolean>('check_app_exists', { exePath });
  }
  launchMenuApp(exePath: string, launchUri: string | null, storeUrl: string | null) {
    return this.call<string>('launch_menu_app', { exePath, launchUri, storeUrl });
  }

  // Cafeteria
  getProducts() {
    return this.call<unknown[]>('get_products');
  }
  getProductPhotos() {
    return this.call<unknown[]>('get_product_photos');
  }
  placeOrder(items: PlaceOrderItem[], note: string | null) {
    return this.call<unknown>('place_order', { items, note });
  }
  callCashier() {
    return this.call<unknown>('call_cashier');
  }
  getOpenOrdersTotal() {
    return this.call<number>('get_open_orders_total');
  }

  // Guest login requests
  getGuestLoginOptions() {
    return this.call<GuestLoginOptionsData>('get_guest_login_options');
  }
  sendGuestLoginRequest(minutes: number, quotedAmount: number) {
    return this.call<null>('send_guest_login_request', { minutes, quotedAmount });
  }
  cancelGuestLoginRequest() {
    return this.call<null>('cancel_guest_login_request');
  }

  // Menu engagement
  trackMenuAnnouncementImpression(announcementId: string) {
    return this.call<boolean>('track_menu_announcement_impression', { announcementId });
  }
  trackMenuAnnouncementClick(announcementId: string) {
    return this.call<boolean>('track_menu_announcement_click', { announcementId });
  }
  trackMenuEventImpression(eventId: string) {
    return this.call<boolean>('track_menu_event_impression', { eventId });
  }
  trackMenuEventClick(eventId: string) {
    return this.call<boolean>('track_menu_event_click', { eventId });
  }
  submitMenuEventParticipation(data: MenuEventParticipation) {
    return this.call<string>('submit_menu_event_participation', { ...data });
  }

  // Member account
  getMemberDashboard() {
    return this.call<unknown>('get_member_dashboard');
  }
  setMemberUsername(username: string) {
    return this.call<boolean>('set_member_username', { username });
  }
  setMemberPasswordV2(currentPassword: string | null, newPassword: string, setupMode: boolean) {
    return this.call<boolean>('set_member_password_v2', { currentPassword, newPassword, setupMode });
  }
  memberQrStart() {
    return this.call<unknown>('member_qr_start');
  }
  memberQrPoll(pollToken: string) {
    return this.call<unknown>('member_qr_poll', { pollToken });
  }
  memberClaimStart() {
    return this.call<unknown>('member_claim_start');
  }

  // Assistant chat
  sendAiChatMessage(requestId: string, text: string, history: AiChatTurn[]) {
    return this.call<null>('send_ai_chat_message', { requestId, text, history });
  }
  getAiChatInfo() {
    return this.call<AiChatInfoData>('get_ai_chat_info');
  }
  exportAiChatTranscript(contents: string) {
    return this.call<boolean>('export_ai_chat_transcript', { contents });
  }

  // Lent game accounts
  requestGameLicense(request: GameLicenseRequest) {
    return this.call<LicenseResponse>('request_game_license', { ...request });
  }
  startGameLicenseProcessWatcher(watch: GameLicenseWatch) {
    return this.call<null>('start_game_license_process_watcher', { ...watch });
  }
  stopGameLicenseProcessWatcher(licenseId: number) {
    return this.call<null>('stop_game_license_process_watcher', { licenseId });
  }
  releaseGameLicense(release: GameLicenseRelease) {
    return this.call<null>('release_game_license', { ...release });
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
