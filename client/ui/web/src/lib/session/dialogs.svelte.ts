// The session screens' one confirmation dialog and the event participation form's rules.

import type { MenuEventSubmissionField } from '../types';
import type { MenuCard } from './menu';

export interface ConfirmRequest {
  title?: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  kind?: 'danger' | 'warning' | 'info' | string;
}

export class ConfirmState {
  request = $state.raw<ConfirmRequest | null>(null);
  private resolve: ((answer: boolean) => void) | null = null;

  /** Asks; a new request first answers a pending one with false. */
  ask(request: ConfirmRequest): Promise<boolean> {
    this.answer(false);
    this.request = request;
    return new Promise((resolve) => (this.resolve = resolve));
  }

  answer(value: boolean): void {
    const resolve = this.resolve;
    this.resolve = null;
    this.request = null;
    resolve?.(value);
  }
}

export const LOGOUT_CONFIRM: ConfirmRequest = {
  title: 'online.logoutConfirmTitle',
  message: 'online.logoutConfirm',
  confirmLabel: 'online.confirmLogout',
  cancelLabel: 'common.no',
  kind: 'warning',
};

export interface EventFormField {
  id: string;
  label: string;
  required: boolean;
}

// Field ids come from the server, so they are looked up in maps: in a plain object an id such as
// "constructor" or "__proto__" would find an inherited property.
const STANDARD_LABELS = new Map([
  ['full_name', 'online.events.full_name'],
  ['phone', 'online.events.phone'],
  ['email', 'online.events.email'],
]);

const REQUIRED_ERRORS = new Map([
  ['full_name', 'online.events.error_full_name_required'],
  ['phone', 'online.events.error_phone_required'],
  ['email', 'online.events.error_email_required'],
]);

export function eventFormFields(card: MenuCard): EventFormField[] {
  const raw = Array.isArray(card.form_fields) ? card.form_fields : [];
  return raw
    .map((field) => ({
      id: typeof field?.id === 'string' ? field.id.trim() : '',
      label: typeof field?.label === 'string' ? field.label.trim() : '',
      required: field?.required === true,
    }))
    .filter((field) => field.id !== '' && field.label !== '');
}

/** The translation key of a field's label, or its own label; whether " *" follows is the caller's. */
export function fieldLabelKey(field: EventFormField): string | null {
  return STANDARD_LABELS.get(field.id) ?? null;
}

export type EventSubmission =
  | { error: string }
  | {
      fields: MenuEventSubmissionField[];
      fullName: string | null;
      phone: string | null;
      email: string | null;
    };

/** The first missing required field stops the send; otherwise the filled fields go out. */
export function eventSubmission(
  fields: EventFormField[],
  values: ReadonlyMap<string, string>,
): EventSubmission {
  const value = (id: string) => (values.get(id) ?? '').trim();
  for (const field of fields) {
    if (field.required && value(field.id) === '') {
      return { error: REQUIRED_ERRORS.get(field.id) ?? 'online.events.error_field_required' };
    }
  }
  const filled = fields.filter((field) => value(field.id) !== '');
  const named = (id: string) => (fields.some((f) => f.id === id) && value(id) !== '' ? value(id) : null);
  return {
    fields: filled.map((field) => ({ field_id: field.id, label: field.label, value: value(field.id) })),
    fullName: named('full_name'),
    phone: named('phone'),
    email: named('email'),
  };
}
