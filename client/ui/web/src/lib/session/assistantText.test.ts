// What an assistant answer may become in the page, and the chat panel's texts.
import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../stores/aiChat.svelte';
import { balanceInsufficient, chatErrorKey, chatTranscript } from './assistantChat';
import { openableLink, renderMarkdown, sanitiseHtml } from './markdown';

/** The rendered answer as a DOM, to ask what survived (through the Markdown step or the sanitiser alone). */
function rendered(markdown: string, render: (text: string) => string = renderMarkdown) {
  const host = document.createElement('div');
  host.innerHTML = render(markdown);
  const all = [...host.querySelectorAll('*')];
  return {
    host,
    tags: all.map((el) => el.tagName.toLowerCase()),
    attributes: all.flatMap((el) => [...el.attributes].map((a) => `${el.tagName.toLowerCase()}[${a.name}]`)),
  };
}

describe('the answer sanitiser', () => {
  it.each([
    ['a script element', 'Hi <script>alert(1)</script> there', ['script']],
    ['an image with onerror', 'x <img src=x onerror="alert(1)">', ['img']],
    ['an event attribute on allowed markup', '<p onclick="alert(1)" onmouseover="x()">text</p>', []],
    ['a style element', '<style>body{display:none}</style>ok', ['style']],
    ['a style attribute', '<strong style="position:fixed;inset:0">big</strong>', []],
    ['an iframe', '<iframe src="https://evil.example"></iframe>', ['iframe']],
    [
      'a form with inputs',
      '<form action="https://evil.example"><input name=p><button>Go</button></form>',
      ['form', 'input', 'button'],
    ],
    [
      'script nested in allowed markup',
      '<blockquote><p><em><script>alert(1)</script>quoted</em></p></blockquote>',
      ['script'],
    ],
    ['svg with onload', '<svg onload="alert(1)"><circle r=1></circle></svg>', ['svg', 'circle']],
    ['an object and embed', '<object data="x"></object><embed src="y">', ['object', 'embed']],
    ['a meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example">', ['meta']],
  ])('drops %s, in the Markdown step and in the sanitiser alike', (_name, markdown, forbidden) => {
    for (const render of [renderMarkdown, sanitiseHtml]) {
      const { tags, attributes } = rendered(markdown, render);
      for (const tag of forbidden) expect(tags).not.toContain(tag);
      expect(attributes.filter((a) => /\[(on\w+|style|src|action)\]/.test(a))).toEqual([]);
    }
  });

  it('keeps the text of dropped markup but not the code of scripts', () => {
    const { host } = rendered('<div><span>kept</span><script>lost()</script></div>', sanitiseHtml);
    expect(host.textContent).toContain('kept');
    expect(host.textContent).not.toContain('lost');
    expect(rendered('Say <b>hi</b> <span onclick="x()">now</span>').host.innerHTML.trim()).toBe(
      '<p>Say hi now</p>',
    );
  });

  it.each([
    ['[x](javascript:alert(1))'],
    ['<a href="javascript:alert(1)">x</a>'],
    ['<a href="JaVaScRiPt:alert(1)">x</a>'],
    ['<a href="data:text/html,<script>alert(1)</script>">x</a>'],
    ['<a href="vbscript:msgbox">x</a>'],
    ['[x](/local/path)'],
    ['[x](file:///etc/passwd)'],
  ])('keeps no address but web pages: %s', (markdown) => {
    for (const render of [renderMarkdown, sanitiseHtml]) {
      const { host } = rendered(markdown, render);
      for (const a of host.querySelectorAll('a')) expect(a.getAttribute('href')).toBeNull();
    }
  });

  it('marks every kept link to open apart from the page, without opener access', () => {
    const { host } = rendered('See [docs](https://example.org/a?b=1) and https://example.com/x');
    const links = [...host.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual([
      'https://example.org/a?b=1',
      'https://example.com/x',
    ]);
    for (const a of links) {
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
    }
  });

  it('renders line breaks, lists, tables, strikethrough and code', () => {
    const { tags, host } = rendered(
      'one\ntwo\n\n- a\n- b\n\n| h |\n|---|\n| c |\n\n~~old~~ `x<y`\n\n```\nif (a < b) {}\n```',
    );
    expect(tags).toEqual(
      expect.arrayContaining(['br', 'ul', 'li', 'table', 'th', 'td', 'del', 'code', 'pre']),
    );
    expect(host.querySelector('pre code')?.textContent).toContain('if (a < b) {}');
  });

  it('renders nothing for empty or non-text input', () => {
    expect([undefined, null, 42, '', '   '].map(renderMarkdown)).toEqual(['', '', '', '', '']);
  });
});

describe('links the launch path may open', () => {
  it.each([
    ['https://example.org/a b', 'https://example.org/a%20b'],
    [' http://example.org ', 'http://example.org/'],
    ['javascript:alert(1)', null],
    ['steam://run/1', null],
    ['file:///etc/passwd', null],
    ['https://user:pw@example.org/', null],
    ['/relative', null],
    ['', null],
    [null, null],
  ])('%s opens as %s', (href, url) => {
    expect(openableLink(href)).toBe(url);
  });
});

describe('chat panel texts', () => {
  it.each([
    ['rateLimited', 'online.ai.errors.rateLimited'],
    ['quota_exhausted', 'online.ai.errors.quota_exhausted'],
    ['noLicenseToken', 'online.ai.errors.noLicenseToken'],
    ['sendFailed', 'online.ai.errors.generic'],
    ['notConnected', 'online.ai.errors.generic'],
    ['generic', 'online.ai.errors.generic'],
  ])('error %s reads %s', (code, key) => {
    expect(chatErrorKey(code)).toBe(key);
  });

  it('writes the transcript of finished messages only', () => {
    const messages: ChatMessage[] = [
      { id: '1:u', role: 'user', text: 'Hi' },
      { id: '1', role: 'assistant', text: 'Hello **there**', pending: false, error: null },
      { id: '2:u', role: 'user', text: 'Again' },
      { id: '2', role: 'assistant', text: '', pending: false, error: 'rateLimited' },
      { id: '3:u', role: 'user', text: 'Third' },
      { id: '3', role: 'assistant', text: '', pending: true },
    ];
    expect(chatTranscript(messages, 'You', 'AI Assistant')).toBe(
      '**You:**\n\nHi\n\n---\n\n**AI Assistant:**\n\nHello **there**\n\n---\n\n**You:**\n\nAgain\n\n---\n\n**You:**\n\nThird',
    );
  });

  it('calls a known balance below the price insufficient', () => {
    const info = (balance: number | null) => ({
      enabled: true,
      price_minor: 50,
      currency: 'EUR',
      balance_minor: balance,
    });
    expect([info(49), info(50), info(null), null].map(balanceInsufficient)).toEqual([
      true,
      false,
      false,
      false,
    ]);
  });
});
