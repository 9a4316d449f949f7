// JSON shapes the interface exchanges with the program: command answers and event payloads.
// Only the keys the interface reads are typed; records pass through with their own snake_case keys.
// The commands' arguments and the records inside them are generated from the program's command
// declarations (generated/commands.ts); they are re-exported here under the names the page uses.

import type {
  ReleaseGameLicenseArgs,
  RequestGameLicenseArgs,
  StartGameLicenseProcessWatcherArgs,
} from './generated/commands';

export type {
  AiChatTurn,
  ClientConfigSave,
  IdleScreenAssetRef,
  MenuEventSubmissionField,
  PlaceOrderItem,
} from './generated/commands';
export type { SubmitMenuEventParticipationArgs as MenuEventParticipation } from './generated/commands';

/** The arguments of "request_game_license". */
export type GameLicenseRequest = RequestGameLicenseArgs;
/** The arguments of "start_game_license_process_watcher". */
export type GameLicenseWatch = StartGameLicenseProcessWatcherArgs;
/** The arguments of "release_game_license". */
export type GameLicenseRelease = ReleaseGameLicenseArgs;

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

/** A server found by "discover_server". */
export interface DiscoveredServer {
  host: string;
  port: number;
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
      suspension_timeout_seconds: number;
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
