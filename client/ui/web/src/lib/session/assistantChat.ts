// Texts of the assistant chat panel: the catalogue key of a failed answer and the transcript.

import type { ChatMessage } from '../stores/aiChat.svelte';

const KNOWN_ERRORS = new Set([
  'aiChatDisabled',
  'noAiCredit',
  'insufficientBalance',
  'rateLimited',
  'dailyLimitReached',
  'messageTooLong',
  'cloudUnavailable',
  'noLicenseToken',
  'quota_exhausted',
]);

/** The catalogue key of an answer's error code; codes without a text of their own read as generic. */
export function chatErrorKey(code: string): string {
  return KNOWN_ERRORS.has(code) ? `online.ai.errors.${code}` : 'online.ai.errors.generic';
}

/** The conversation as Markdown: finished messages only, each under its speaker's name. */
export function chatTranscript(messages: readonly ChatMessage[], you: string, assistant: string): string {
  return messages
    .filter((m) => !m.pending && !m.error && m.text !== '')
    .map((m) => `**${m.role === 'user' ? you : assistant}:**\n\n${m.text}`)
    .join('\n\n---\n\n');
}

/** Whether the known balance is below the price of one answer. */
export function balanceInsufficient(
  info: { balance_minor: number | null; price_minor: number } | null,
): boolean {
  return !!info && typeof info.balance_minor === 'number' && info.balance_minor < info.price_minor;
}

/** Puts a text on the clipboard; where the clipboard interface fails, through a selected text area. */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Falls back to the copy command below.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}
