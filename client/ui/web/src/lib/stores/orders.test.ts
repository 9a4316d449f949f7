// The order drawer's state: what an opening loads, how the cart and the wallet add up, and what a
// failed order shows.
import { describe, expect, it, vi } from 'vitest';
import type { PlaceOrderItem } from '../types';
import { orderErrorKey, OrderDrawerState, type OrdersDeps } from './orders.svelte';

const PRODUCTS = [
  { id: 1, name: 'Cola', sale_price: 250, vat: 19, category: 'Drinks', barcode: '4001', description: 'cold' },
  { id: 2, name: 'Toast', sale_price: 450, category: 'Food', barcode: '9002', description: 'with cheese' },
  { id: 3, name: 'Water', sale_price: 150, vat: 7, category: 'Drinks', barcode: '4003' },
  { name: 'No id', sale_price: 100 },
  { id: 4, name: 'Gift card', sale_price: 1000, category: '' },
];

function drawer(overrides: Partial<OrdersDeps> = {}) {
  const orders: { items: PlaceOrderItem[]; note: string | null }[] = [];
  const deps: OrdersDeps = {
    getProducts: async () => PRODUCTS,
    getProductPhotos: async () => [
      { product_id: 2, asset_id: 'a-2', checksum: 'c 2/+' },
      { product_id: 3, asset_id: 'a-3', checksum: 'c3' },
    ],
    getClientMenuAsset: async (id) => (id === 'a-3' ? null : `/cache/menu-assets/${id}.png`),
    getMemberDashboard: async () => ({ summary: { wallet_paid_minor: 1000 } }),
    placeOrder: async (order) => {
      orders.push(order);
      return { order: { id: 77 } };
    },
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
    ...overrides,
  };
  return { state: new OrderDrawerState(deps), orders, deps };
}

describe('opening the drawer', () => {
  it('shows products with an id, photo products first, and resolves their photos', async () => {
    const { state } = drawer();
    await state.open(false);
    expect(state.products.map((p) => p.id)).toEqual([1, 2, 3, 4]);
    expect(state.withPhoto.map((p) => p.id)).toEqual([2, 3]);
    expect(state.withoutPhoto.map((p) => p.id)).toEqual([1, 4]);
    expect(state.photoUrls).toEqual({
      2: 'asset://localhost/%2Fcache%2Fmenu-assets%2Fa-2.png?v=c%202%2F%2B',
    });
    expect(state.categories).toEqual(['Drinks', 'Food']);
    expect(state.walletMinor).toBeNull();
    expect(state.loading).toBe(false);
  });

  it('shows every product without a photo area when the photo list fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { state } = drawer({ getProductPhotos: () => Promise.reject('offline') });
    await state.open(false);
    expect(state.withPhoto).toEqual([]);
    expect(state.withoutPhoto).toHaveLength(4);
    expect(error).toHaveBeenCalledWith('loadProductPhotos failed:', 'offline');
  });

  it('starts afresh each time and fetches the wallet only for a member', async () => {
    const dashboard = vi.fn(async () => ({ summary: { wallet_paid_minor: 1000 } }));
    const { state } = drawer({ getMemberDashboard: dashboard });
    await state.open(true);
    state.add(1);
    state.note = 'table 4';
    state.search = 'cola';
    state.category = 'Drinks';
    await state.open(false);
    expect([state.lines, state.note, state.search, state.category, state.walletMinor]).toEqual([
      [],
      '',
      '',
      null,
      null,
    ]);
    expect(dashboard).toHaveBeenCalledTimes(1);
  });

  it('lets a newer opening win over a slower older one', async () => {
    let release: (list: unknown[]) => void = () => {};
    const slow = new Promise<unknown[]>((resolve) => (release = resolve));
    const calls = [slow, Promise.resolve([PRODUCTS[0]])];
    const { state } = drawer({ getProducts: () => calls.shift()! });
    const first = state.open(false);
    await state.open(false);
    release(PRODUCTS);
    await first;
    expect(state.products.map((p) => p.id)).toEqual([1]);
  });
});

describe('the product list', () => {
  it.each([
    ['a barcode', '9002', null, [2]],
    ['a name in other case', '  COLA ', null, [1]],
    ['a description', 'cheese', null, [2]],
    ['a category', '', 'Drinks', [1, 3]],
    ['a category and a search', 'wat', 'Drinks', [3]],
    ['nothing', 'zzz', null, []],
  ])('filters by %s', async (_name, search, category, ids) => {
    const { state } = drawer();
    await state.open(false);
    state.search = search;
    state.category = category;
    expect(state.filtered.map((p) => p.id)).toEqual(ids);
  });
});

describe('the cart', () => {
  it('adds up lines in product order, and the last unit removes its line', async () => {
    const { state } = drawer();
    await state.open(false);
    state.add(3);
    state.add(1);
    state.add(1);
    expect(state.lines.map((l) => [l.product.id, l.qty, l.totalMinor])).toEqual([
      [1, 2, 500],
      [3, 1, 150],
    ]);
    expect(state.totalMinor).toBe(650);
    state.remove(3);
    expect(state.lines.map((l) => l.product.id)).toEqual([1]);
    expect(state.totalMinor).toBe(500);
    state.remove(3);
    expect(state.totalMinor).toBe(500);
  });

  it('sends the lines with VAT (0 when absent) and the trimmed note, then closes', async () => {
    const { state, orders } = drawer();
    await state.open(false);
    state.add(2);
    state.add(1);
    state.note = '  table 4 ';
    expect(await state.placeOrder()).toBe(true);
    expect(orders).toEqual([
      {
        items: [
          { product_id: 1, product_name: 'Cola', unit_price: 250, qty: 1, vat_rate: 19 },
          { product_id: 2, product_name: 'Toast', unit_price: 450, qty: 1, vat_rate: 0 },
        ],
        note: 'table 4',
      },
    ]);
    state.note = '   ';
    await state.placeOrder();
    expect(orders[1].note).toBeNull();
  });

  it('sends nothing for an empty cart', async () => {
    const { state, orders } = drawer();
    await state.open(false);
    expect(await state.placeOrder()).toBe(false);
    expect(orders).toEqual([]);
  });
});

describe('the wallet of a member', () => {
  it('subtracts the open orders and blocks a cart above what remains', async () => {
    const { state, orders } = drawer();
    state.openOrdersMinor = 300;
    await state.open(true);
    expect(state.wallet).toEqual({ known: true, availableMinor: 700, blocked: false });
    for (let i = 0; i < 4; i++) state.add(3); // 600
    expect(state.wallet.blocked).toBe(false);
    state.add(3); // 750
    expect(state.wallet.blocked).toBe(true);
    expect(state.canConfirm).toBe(false);
    expect(state.shownErrorKey).toBe('desktop.insufficient_balance_blocked');
    expect(await state.placeOrder()).toBe(false);
    expect(orders).toEqual([]);
  });

  it('fetches the wallet again after a failed order and keeps the cart', async () => {
    const dashboard = vi.fn(async () => ({ summary: { wallet_paid_minor: 5000 } }));
    const { state } = drawer({
      getMemberDashboard: dashboard,
      placeOrder: async () => ({ order: null, error: ' productNotFound ' }),
    });
    await state.open(true);
    state.add(1);
    expect(await state.placeOrder()).toBe(false);
    await vi.waitFor(() => expect(dashboard).toHaveBeenCalledTimes(2));
    expect(state.shownErrorKey).toBe('desktop.product_unavailable');
    expect(state.totalMinor).toBe(250);
    state.add(1);
    expect(state.shownErrorKey).toBeNull();
  });
});

describe('order failures', () => {
  it.each([
    ['insufficientWalletBalance', 'desktop.insufficient_balance_blocked'],
    ['  insufficientPrepaidBalance\n', 'desktop.insufficient_prepaid_blocked'],
    ['productNotFound', 'desktop.product_unavailable'],
    ['Server busy', 'online.orderFailed'],
    ['', 'online.orderFailed'],
    // Reason texts are the server's: one that names a property every object inherits is just unknown.
    ['constructor', 'online.orderFailed'],
    ['toString', 'online.orderFailed'],
    ['__proto__', 'online.orderFailed'],
    ['hasOwnProperty', 'online.orderFailed'],
    ['valueOf', 'online.orderFailed'],
  ])('%j reads %s', (error, key) => {
    expect(orderErrorKey(error)).toBe(key);
  });
});
