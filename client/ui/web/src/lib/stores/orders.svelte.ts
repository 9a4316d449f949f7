// The order drawer's state: the cafe's products and their photos, the cart, the member's wallet and
// the order being placed. Rebuilt at every opening; amounts are integer minor units throughout.

import { minorOf, walletCheck } from '../session/money';
import type { PlaceOrderItem } from '../types';
import { uniqueById } from '../unique';
import type { PlaceOrderOutcome } from './clientWrappers';

export interface Product {
  id: number;
  name: string;
  sale_price: number;
  vat?: number | null;
  category?: string | null;
  barcode?: string | null;
  description?: string | null;
}

export interface ProductPhotoRef {
  product_id: number;
  asset_id: string;
  checksum: string;
}

export interface CartLine {
  product: Product;
  qty: number;
  totalMinor: number;
}

export interface OrdersDeps {
  getProducts(): Promise<unknown[]>;
  getProductPhotos(): Promise<unknown[]>;
  getClientMenuAsset(assetId: string): Promise<string | null>;
  getMemberDashboard(): Promise<unknown>;
  placeOrder(order: { items: PlaceOrderItem[]; note: string | null }): Promise<PlaceOrderOutcome>;
  assetUrl(path: string): string;
}

// By the reason text of the refusal, which comes from the server: a map, so that no text meets an
// inherited property.
const ORDER_ERRORS = new Map([
  ['insufficientWalletBalance', 'desktop.insufficient_balance_blocked'],
  ['insufficientPrepaidBalance', 'desktop.insufficient_prepaid_blocked'],
  ['productNotFound', 'desktop.product_unavailable'],
]);

/** The catalogue key of a failed order's text. */
export function orderErrorKey(error: string): string {
  return ORDER_ERRORS.get(error.trim()) ?? 'online.orderFailed';
}

/** The products the drawer can show: those with an id, the first of a repeated one (the cards and the
 *  cart are keyed by it), the rest of each record as far as it is usable. */
export function readProducts(list: unknown): Product[] {
  if (!Array.isArray(list)) return [];
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return uniqueById(
    list
      .filter((p) => p && typeof p === 'object' && typeof p.id === 'number' && Number.isFinite(p.id))
      .map((p) => ({
        id: p.id,
        name: text(p.name) ?? '',
        sale_price: minorOf(p.sale_price),
        vat: typeof p.vat === 'number' ? p.vat : null,
        category: text(p.category),
        barcode: text(p.barcode),
        description: text(p.description),
      })),
  );
}

function isPhotoRef(value: unknown): value is ProductPhotoRef {
  const ref = value as Partial<ProductPhotoRef> | null;
  return !!ref && typeof ref.product_id === 'number' && typeof ref.asset_id === 'string';
}

/** Whether a product matches the search: the trimmed, lower-cased text in its name, barcode or description. */
export function productMatches(product: Product, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === '') return true;
  return [product.name, product.barcode, product.description].some(
    (field) => typeof field === 'string' && field.toLowerCase().includes(needle),
  );
}

/** The order's items: the cart lines in order, VAT absent sent as 0. */
export function orderItems(lines: readonly CartLine[]): PlaceOrderItem[] {
  return lines.map(({ product, qty }) => ({
    product_id: product.id,
    product_name: product.name,
    unit_price: product.sale_price,
    qty,
    vat_rate: typeof product.vat === 'number' && Number.isFinite(product.vat) ? product.vat : 0,
  }));
}

export class OrderDrawerState {
  products = $state.raw<Product[]>([]);
  photoRefs = $state.raw<Map<number, ProductPhotoRef>>(new Map());
  photoUrls = $state.raw<Record<number, string>>({});
  cart = $state.raw<Record<number, number>>({});
  category = $state<string | null>(null);
  search = $state('');
  note = $state('');
  errorKey = $state<string | null>(null);
  loading = $state(false);
  submitting = $state(false);
  walletMinor = $state<number | null>(null);
  openOrdersMinor = $state(0);
  member = $state(false);

  categories = $derived(
    [...new Set(this.products.map((p) => p.category ?? '').filter((c) => c !== ''))].sort((a, b) =>
      a < b ? -1 : a > b ? 1 : 0,
    ),
  );
  filtered = $derived(
    this.products.filter(
      (p) => (this.category === null || p.category === this.category) && productMatches(p, this.search),
    ),
  );
  withPhoto = $derived(this.filtered.filter((p) => this.photoRefs.has(p.id)));
  withoutPhoto = $derived(this.filtered.filter((p) => !this.photoRefs.has(p.id)));
  lines = $derived<CartLine[]>(
    this.products
      .filter((p) => (this.cart[p.id] ?? 0) > 0)
      .map((p) => ({ product: p, qty: this.cart[p.id], totalMinor: this.cart[p.id] * p.sale_price })),
  );
  totalMinor = $derived(this.lines.reduce((sum, line) => sum + line.totalMinor, 0));
  wallet = $derived(walletCheck(this.walletMinor, this.openOrdersMinor, this.totalMinor));
  /** The error line: a blocked order says so, whatever failed before. */
  shownErrorKey = $derived(this.wallet.blocked ? 'desktop.insufficient_balance_blocked' : this.errorKey);
  canConfirm = $derived(this.lines.length > 0 && !this.submitting && !this.wallet.blocked);

  private generation = 0;

  constructor(private readonly deps: OrdersDeps) {}

  /** Everything afresh: products, photos and, for a member, the wallet. */
  async open(member: boolean): Promise<void> {
    const generation = ++this.generation;
    const current = () => generation === this.generation;
    this.member = member;
    this.note = '';
    this.cart = {};
    this.errorKey = null;
    this.category = null;
    this.search = '';
    this.walletMinor = null;
    this.photoRefs = new Map();
    this.photoUrls = {};
    this.loading = true;
    const wallet = member ? this.refreshWallet() : Promise.resolve();
    const products = this.deps
      .getProducts()
      .catch((): unknown[] => [])
      .then((list) => {
        if (!current()) return;
        this.products = readProducts(list);
        this.cart = {};
        this.loading = false;
      });
    await Promise.all([products, this.loadPhotos(current), wallet]);
  }

  /** Ends a loading that is no longer wanted (the drawer closed). */
  close(): void {
    this.generation++;
  }

  async refreshWallet(): Promise<void> {
    if (!this.member) return;
    const generation = this.generation;
    let dashboard: unknown = null;
    try {
      dashboard = await this.deps.getMemberDashboard();
    } catch (err) {
      console.error('Failed to load member dashboard:', err);
    }
    if (generation !== this.generation) return;
    const paid = (dashboard as { summary?: { wallet_paid_minor?: unknown } } | null)?.summary
      ?.wallet_paid_minor;
    if (typeof paid === 'number' && Number.isFinite(paid)) this.walletMinor = Math.trunc(paid);
  }

  add(id: number): void {
    this.cart = { ...this.cart, [id]: (this.cart[id] ?? 0) + 1 };
    this.errorKey = null;
  }

  /** One less; the last unit removes the line. */
  remove(id: number): void {
    const qty = this.cart[id] ?? 0;
    if (qty === 0) return;
    const next = { ...this.cart };
    if (qty <= 1) delete next[id];
    else next[id] = qty - 1;
    this.cart = next;
    this.errorKey = null;
  }

  /** Sends the cart; true when the order was taken (the drawer then closes). */
  async placeOrder(): Promise<boolean> {
    if (!this.canConfirm) return false;
    this.submitting = true;
    const note = this.note.trim();
    try {
      const outcome = await this.deps.placeOrder({
        items: orderItems(this.lines),
        note: note === '' ? null : note,
      });
      if (outcome.order !== null && outcome.order !== undefined && outcome.error === undefined) return true;
      this.errorKey = orderErrorKey(outcome.error ?? '');
      void this.refreshWallet();
      return false;
    } finally {
      this.submitting = false;
    }
  }

  private async loadPhotos(current: () => boolean): Promise<void> {
    let refs: ProductPhotoRef[];
    try {
      const list = await this.deps.getProductPhotos();
      refs = (Array.isArray(list) ? list : []).filter(isPhotoRef);
    } catch (err) {
      console.error('loadProductPhotos failed:', err);
      return;
    }
    if (!current()) return;
    this.photoRefs = new Map(refs.map((ref) => [ref.product_id, ref]));
    await Promise.all(
      refs.map(async (ref) => {
        try {
          const path = await this.deps.getClientMenuAsset(ref.asset_id);
          if (!path || !current()) return;
          const url = `${this.deps.assetUrl(path)}?v=${encodeURIComponent(ref.checksum ?? '')}`;
          this.photoUrls = { ...this.photoUrls, [ref.product_id]: url };
        } catch (err) {
          console.error('Failed to resolve product photo:', err);
        }
      }),
    );
  }
}
