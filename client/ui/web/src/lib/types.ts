// JSON shapes the interface exchanges with the program: command answers and event payloads.
// Only the keys the interface reads are typed; records pass through with their own snake_case keys.

export type DisplayMode = 'Game' | 'Desktop';
export type ConnectionState = 'connecting' | 'kiosk' | 'session_active';

export interface Member {
  id?: string | number | null;
  username?: string | null;
  display_name?: string | null;
  [key: string]: unknown;
}

export interface SessionInfo {
  session_id?: string | null;
  start_time?: number | null;
  last_ping?: number | null;
  used_seconds?: number | null;
  remaining_seconds?: number | null;
  total_seconds?: number | null;
  status?: string | null;
  user_type?: string | null;
  member?: Member | null;
  payment_type?: string | null;
  net_amount?: number | null;
  currency?: string | null;
  fraction_digits?: number | null;
  hostname?: string | null;
  [key: string]: unknown;
}

export type ClientRuntimeEvent =
  | { type: 'connecting' }
  | { type: 'connection_failed' }
  | {
      type: 'server_sync';
      kiosk_mode?: boolean;
      session?: SessionInfo | null;
      display_mode?: string | null;
      displayMode?: string | null;
      has_server_admin?: boolean;
      display_name?: string | null;
    }
  | { type: 'timer_tick'; elapsed_seconds?: number; clock_hms?: string; clock_unix_ms?: number };

/** "ui-command": a bare variant name, or an object whose first key is the variant name. */
export type ClientUICommand = string | Record<string, unknown>;

export interface TimeWarningConfig {
  enabled?: boolean;
  minutes?: number;
  sound?: string | null;
}

export interface IdleScreenItem {
  id?: string;
  asset_id: string;
  mime?: string;
  checksum?: string;
  [key: string]: unknown;
}

export interface IdleScreenConfig {
  enabled?: boolean;
  mode?: string | null;
  items?: IdleScreenItem[] | null;
  background_color?: string | null;
  show_display_name?: boolean | null;
  display_name_color?: string | null;
  show_clock?: boolean | null;
  clock_color?: string | null;
  [key: string]: unknown;
}

export interface PersistentQrConfig {
  enabled: boolean;
  url: string;
}

export interface ClientMenuData {
  categories?: unknown;
  time_warning?: TimeWarningConfig | null;
  idle_screen?: IdleScreenConfig | null;
  persistent_qr?: PersistentQrConfig | null;
  [key: string]: unknown;
}

export interface LoginAttemptResult {
  ok: boolean;
  reasonKey: string | null;
  retryAfterSeconds: number | null;
  isAdmin: boolean | null;
  reservedInMinutes: number | null;
}

/** Whether guests may ask the cashier to open this computer, and the choices of time and price. */
export interface GuestLoginOptionsData {
  enabled: boolean;
  options: { minutes: number; amount: number }[];
  currency: string;
  fraction_digits?: number;
}

export interface IdleScreenAssetRef {
  assetId: string;
  checksum: string;
  mime: string;
}

export interface IdleScreenLocalAsset {
  assetId: string;
  localPath: string;
}

export interface PrepaidOrderDeducted {
  amount_minor?: unknown;
  seconds?: unknown;
  currency?: unknown;
}

export interface AiChatInfoData {
  enabled: boolean;
  price_minor: number;
  currency: string;
  balance_minor: number | null;
}

export interface AiChatReplyData {
  request_id: string;
  text?: string | null;
  error?: string | null;
  charged_minor?: number | null;
  currency?: string | null;
  balance_minor?: number | null;
  tokens_in?: number | null;
  tokens_out?: number | null;
}

export interface AiChatTurn {
  role: string;
  content: string;
}

export interface MenuEventSubmissionField {
  field_id: string;
  label: string;
  value: string;
}

export interface PlaceOrderItem {
  product_id: number;
  product_name: string;
  unit_price: number;
  qty: number;
  vat_rate: number;
}

/**
 * The client configuration as "get_client_config" and "restore_default_config" answer it. The
 * protocol password is a secret and never crosses to the page: only whether one is stored.
 */
export interface ClientConfigView {
  server_host: string;
  server_tcp_port: number;
  auto_discover: boolean;
  discovered_cafe_id: string | null;
  hasProtocolPassword: boolean;
}

/**
 * The "config" argument of "save_client_config". Without "protocol_password" the program keeps the
 * stored password; with it, the text replaces the stored one (blank: "connectionKeyRequired").
 */
export interface ClientConfigSave {
  server_host: string;
  server_tcp_port: number;
  protocol_password?: string;
  auto_discover?: boolean;
  discovered_cafe_id?: string | null;
}

export interface GameLicenseRequest {
  providerKey: string;
  menuAppId: string | null;
  executablePath: string;
  appLabel: string;
  storeAppId: string | null;
  launchUri: string | null;
  preferOwnLogin: boolean;
}

export interface GameLicenseWatch {
  licenseId: number;
  leaseToken: string;
  processPid: number;
  processName: string;
  executablePath: string;
  heartbeatIntervalSeconds: number;
}

export interface GameLicenseRelease {
  licenseId: number;
  leaseToken: string;
  reason: string;
  sessionStillActive: boolean;
}

export type LicenseResponse =
  | {
      kind: 'launched';
      license_id: number;
      lease_token: string;
      provider_key: string;
      username: string;
      executable_path: string;
      watch_process_name: string;
      process_pid: number;
      heartbeat_interval_seconds: number;
    }
  | {
      kind: 'denied';
      provider_key: string;
      reason_code: string;
      localized_message: string;
      allow_user_login_fallback: boolean;
      fallback_executable_path: string;
    };
