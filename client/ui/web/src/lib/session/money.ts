// Money of the session screens: amounts are integer minor units end to end. Only the last step,
// turning an amount into text, places the decimal point, and it does so on the digits, so no
// amount is ever a binary fraction.

/** Whole minor units of a value; anything that is not a finite number counts as 0. */
export function minorOf(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

/** The decimals of the session's currency: its "fraction_digits", 2 when absent or unusable. */
export function fractionDigitsOf(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 6 ? value : 2;
}

/** |amount| as a decimal text with exactly `digits` decimals ("1234.50"), and its sign. */
export function decimalParts(amountMinor: number, digits: number): { negative: boolean; text: string } {
  const minor = minorOf(amountMinor);
  const abs = BigInt(Math.abs(minor)).toString();
  if (digits === 0) return { negative: minor < 0, text: abs };
  const padded = abs.padStart(digits + 1, '0');
  return { negative: minor < 0, text: `${padded.slice(0, -digits)}.${padded.slice(-digits)}` };
}

/**
 * The order drawer's form: a minus sign for negative amounts, the currency, a blank and the
 * amount with exactly `digits` decimals ("-EUR 3.00"); without a currency the amount alone.
 */
export function formatOrderMoney(
  amountMinor: number,
  currency: string | null | undefined,
  digits: number,
): string {
  const { negative, text } = decimalParts(amountMinor, digits);
  const code = typeof currency === 'string' ? currency.trim() : '';
  return `${negative ? '-' : ''}${code === '' ? '' : `${code} `}${text}`;
}

/**
 * The locale's number form with exactly `digits` decimals, then a blank and the currency when
 * there is one ("1.234,50 EUR" in German). The number is handed over as its decimal text.
 */
export function formatLocaleMoney(
  amountMinor: number,
  currency: string | null | undefined,
  digits: number,
  locale: string,
): string {
  const { negative, text } = decimalParts(amountMinor, digits);
  let number: string;
  try {
    const format = new Intl.NumberFormat(locale, {
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
    });
    number = format.format((negative ? `-${text}` : text) as unknown as number);
  } catch {
    number = negative ? `-${text}` : text;
  }
  const code = typeof currency === 'string' ? currency.trim() : '';
  return code === '' ? number : `${number} ${code}`;
}

/** The wallet arithmetic of an order: what remains after the open orders, and whether it covers the cart. */
export function walletCheck(walletMinor: number | null, openOrdersMinor: number, cartTotalMinor: number) {
  if (walletMinor === null) return { known: false, availableMinor: 0, blocked: false };
  const availableMinor = minorOf(walletMinor) - minorOf(openOrdersMinor);
  return { known: true, availableMinor, blocked: minorOf(cartTotalMinor) > availableMinor };
}
