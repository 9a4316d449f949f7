import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './bridge-fake';
import { Commands } from './commands';
import { describe as describeValue, LogForwarder, redactLogLine } from './logForwarding';

describe('masking', () => {
  it.each([
    [
      'JSON member, key and quotes kept',
      '{"password":"hunter2","user":"ayla"}',
      '{"password":"***","user":"ayla"}',
    ],
    ['JSON member with blanks', '{"Session_Id" : "abc123"}', '{"Session_Id" : "***"}'],
    ['JSON token member', 'sent {"token": "eyJhbGciOi.x.y"} ok', 'sent {"token": "***"} ok'],
    ['JSON value with escaped quote', '{"secret":"a\\"b\\\\c","n":1}', '{"secret":"***","n":1}'],
    [
      'authorization header: rest of the line, then the assignment rule',
      'Authorization: Basic dXNlcjpwYXNz\nnext',
      'Authorization=***\nnext',
    ],
    ['bearer word', 'using Bearer abcdef123456 now', 'using Bearer *** now'],
    ['short bearer value stays', 'token abc', 'token abc'],
    ['assignment', 'login failed password=hunter2 user=x', 'login failed password=*** user=x'],
    ['assignment with colon', 'api_key: 12345', 'api_key=***'],
    ['password hash', 'password_hash "0123456789abcdef0123"', 'password_hash=***'],
    ['QR poll token', 'poll_token=XYZ-123 done', 'poll_token=*** done'],
    ['verification uri', 'verification_uri: https://x/y', 'verification_uri=***'],
    ['MAC address, separators normalised', 'mac aa-bb-cc-dd-ee-ff seen', 'mac aa:bb:**:**:**:** seen'],
    ['upper-case MAC', 'AA:BB:CC:DD:EE:FF', 'AA:BB:**:**:**:**'],
    ['plain text unchanged', 'menu loaded in 120 ms', 'menu loaded in 120 ms'],
  ])('%s', (_, input, output) => {
    expect(redactLogLine(input)).toBe(output);
  });

  it('masks a password value and a MAC address in one line', () => {
    expect(redactLogLine('login password=s3cret from 01:23:45:67:89:ab')).toBe(
      'login password=*** from 01:23:**:**:**:**',
    );
  });
});

describe('describing values', () => {
  it.each([
    ['text', 'plain', 'plain'],
    ['object', { a: 1 }, '{"a":1}'],
    ['number', 3, '3'],
    ['undefined', undefined, 'undefined'],
  ])('%s', (_, value, text) => {
    expect(describeValue(value)).toBe(text);
  });

  it('an error with name, message and stack', () => {
    const err = new TypeError('bad');
    err.stack = 'TypeError: bad\n    at x.js:1:1';
    expect(describeValue(err)).toBe('TypeError: bad\nTypeError: bad\n    at x.js:1:1');
  });

  it('a cyclic object by its plain form', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(describeValue(cyclic)).toBe('[object Object]');
  });
});

describe('forwarding', () => {
  const originalError = console.error;
  const originalWarn = console.warn;
  afterEach(() => {
    console.error = originalError;
    console.warn = originalWarn;
  });

  function forwarder() {
    const bridge = new FakeBridge();
    let release: () => void = () => {};
    bridge.handle('ui_log', () => new Promise<null>((r) => (release = () => r(null))));
    return { bridge, forwarder: new LogForwarder(new Commands(bridge)), release: () => release() };
  }

  it('sends one line at a time and drops lines while one is in flight', async () => {
    const { bridge, forwarder: f, release } = forwarder();
    f.send('error', 'first password=x');
    f.send('warn', 'second');
    expect(bridge.callsOf('ui_log')).toEqual([{ level: 'error', message: 'first password=***' }]);
    release();
    await Promise.resolve();
    await Promise.resolve();
    f.send('warn', 'third', 'app.js:3:4');
    expect(bridge.callsOf('ui_log').at(-1)).toEqual({
      level: 'warn',
      message: 'third',
      location: 'app.js:3:4',
    });
  });

  it('ignores a failed invocation and forwards again afterwards', async () => {
    const bridge = new FakeBridge().fail('ui_log', 'Command ui_log not found');
    const f = new LogForwarder(new Commands(bridge));
    f.send('error', 'a');
    await Promise.resolve();
    await Promise.resolve();
    f.send('error', 'b');
    expect(bridge.callsOf('ui_log')).toHaveLength(2);
  });

  it('forwards console errors and warnings after printing them, joined and masked', () => {
    const printed: unknown[][] = [];
    console.error = (...args: unknown[]) => printed.push(args);
    const bridge = new FakeBridge().answer('ui_log', null);
    const f = new LogForwarder(new Commands(bridge));
    f.install(window);
    f.install(window);
    console.error('transition failed:', { token: 'x' }, 'password=y');
    expect(printed).toEqual([['transition failed:', { token: 'x' }, 'password=y']]);
    expect(bridge.callsOf('ui_log')).toEqual([
      { level: 'error', message: 'transition failed: {"token":"***"} password=***' },
    ]);
  });

  it('forwards uncaught errors with their location and unhandled rejections', async () => {
    const bridge = new FakeBridge().answer('ui_log', null);
    const f = new LogForwarder(new Commands(bridge));
    const target = new EventTarget() as unknown as Window;
    f.install(target);
    target.dispatchEvent(
      new ErrorEvent('error', { error: new Error('boom'), filename: 'app.js', lineno: 12, colno: 3 }),
    );
    const [first] = bridge.callsOf('ui_log');
    expect(first.message).toMatch(/^window\.onerror: Error: boom/);
    expect(first.location).toBe('app.js:12:3');
    await Promise.resolve();
    await Promise.resolve();
    target.dispatchEvent(new ErrorEvent('error', { message: '' }));
    await Promise.resolve();
    await Promise.resolve();
    const event = new Event('unhandledrejection') as Event & { reason: unknown };
    event.reason = 'notConnected';
    target.dispatchEvent(event);
    const lines = bridge.callsOf('ui_log');
    expect(lines[1]).toEqual({ level: 'error', message: 'window.onerror: unknown error' });
    expect(lines[2]).toEqual({ level: 'error', message: 'unhandledrejection: notConnected' });
  });
});
