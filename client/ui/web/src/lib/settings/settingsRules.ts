// Checks and argument building of the administrator settings. The protocol password is a secret:
// the program never answers it, only whether one is set; a save that leaves the field empty omits
// the key, and the program keeps the password it has (see BRIDGE.md).

import type { ClientConfigSave, ClientConfigView } from '../types';

export const DEFAULT_HOST = 'localhost';
export const DEFAULT_PORT = 5001;

/** A whole number from 1 to 65535 (from a number field or its text), else null. */
export function parsePort(value: unknown): number | null {
  let port: number;
  if (typeof value === 'number') port = value;
  else if (typeof value === 'string' && /^\s*\d+\s*$/.test(value)) port = Number(value);
  else return null;
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}

/** The form values a configuration answer gives; the protocol password is never among them. */
export interface ConfigFormValues {
  host: string;
  port: number;
  autoDiscover: boolean;
  hasProtocolPassword: boolean;
}

/**
 * Reads an answer of "get_client_config" or "restore_default_config". An answer in the older form
 * that still carries "protocol_password" counts as having one; its text is not kept.
 */
export function readConfigAnswer(answer: unknown, fallback: ConfigFormValues): ConfigFormValues {
  const config = (answer && typeof answer === 'object' ? answer : {}) as Partial<ClientConfigView> & {
    protocol_password?: unknown;
  };
  const legacy = typeof config.protocol_password === 'string' && config.protocol_password.trim() !== '';
  return {
    host: typeof config.server_host === 'string' ? config.server_host : fallback.host,
    port: typeof config.server_tcp_port === 'number' ? config.server_tcp_port : fallback.port,
    autoDiscover: typeof config.auto_discover === 'boolean' ? config.auto_discover : fallback.autoDiscover,
    hasProtocolPassword:
      typeof config.hasProtocolPassword === 'boolean'
        ? config.hasProtocolPassword
        : legacy || fallback.hasProtocolPassword,
  };
}

export type Checked<T> = { ok: true; value: T } | { ok: false; messageKey: string };

export interface ScreenConnectionForm {
  host: string;
  port: unknown;
  /** What the administrator typed; empty keeps the stored password. */
  protocolPassword: string;
  hasProtocolPassword: boolean;
  autoDiscover: boolean;
}

/** The settings screen's save: port range, then the protocol password rule. */
export function checkScreenSave(form: ScreenConnectionForm): Checked<ClientConfigSave> {
  const port = parsePort(form.port);
  if (port === null) return { ok: false, messageKey: 'settings.invalidPort' };
  const typed = form.protocolPassword;
  const blank = typed.trim() === '';
  // Blanks are never a key; an empty field keeps the stored key, when there is one.
  if (blank && (typed !== '' || !form.hasProtocolPassword)) {
    return { ok: false, messageKey: 'settings.protocolPasswordHint' };
  }
  const config: ClientConfigSave = {
    server_host: form.host,
    server_tcp_port: port,
    auto_discover: form.autoDiscover,
  };
  if (!blank) config.protocol_password = typed;
  return { ok: true, value: config };
}

/** The drawer's save: host (trimmed, "localhost" when empty) and port only. */
export function checkDrawerSave(host: string, port: unknown): Checked<ClientConfigSave> {
  const checked = parsePort(port);
  if (checked === null) return { ok: false, messageKey: 'settings.invalidPort' };
  return { ok: true, value: { server_host: host.trim() || DEFAULT_HOST, server_tcp_port: checked } };
}

export interface CredentialForm {
  currentPassword: string;
  newUsername: string;
  newPassword: string;
  confirmPassword: string;
}

export interface CredentialArgs {
  currentPassword: string;
  newUsername: string;
  newPassword: string;
}

/** The settings screen: only a non-empty new password must match its confirmation. */
export function checkScreenCredential(form: CredentialForm): Checked<CredentialArgs> {
  if (form.newPassword !== '' && form.newPassword !== form.confirmPassword) {
    return { ok: false, messageKey: 'settings.passwordMismatch' };
  }
  const { currentPassword, newUsername, newPassword } = form;
  return { ok: true, value: { currentPassword, newUsername, newPassword } };
}

/** The drawer: every field required, the confirmation matching. */
export function checkDrawerCredential(form: CredentialForm): Checked<CredentialArgs> {
  if (form.currentPassword.trim() === '') return { ok: false, messageKey: 'settings.error' };
  if (form.newPassword !== form.confirmPassword)
    return { ok: false, messageKey: 'settings.passwordMismatch' };
  if (form.newUsername.trim() === '' || form.newPassword.trim() === '') {
    return { ok: false, messageKey: 'settings.error' };
  }
  return {
    ok: true,
    value: {
      currentPassword: form.currentPassword,
      newUsername: form.newUsername.trim(),
      newPassword: form.newPassword,
    },
  };
}

export const EMPTY_CREDENTIALS: CredentialForm = Object.freeze({
  currentPassword: '',
  newUsername: '',
  newPassword: '',
  confirmPassword: '',
});
