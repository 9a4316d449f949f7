// Assistant answers as HTML: Markdown (single line breaks kept, tables, strikethrough, autolinks)
// through a sanitiser that keeps an allow-list of plain text markup. No script, no event or style
// attributes, no frames, forms or images; links only to web pages, marked to open apart from the page.
//
// Raw HTML inside an answer is dropped already by the Markdown step (its text stays), so the page
// never even parses a handler attribute; the sanitiser then judges everything the Markdown made.

import DOMPurify from 'dompurify';
import { Marked } from 'marked';

const ALLOWED_TAGS = [
  'a',
  'b',
  'blockquote',
  'br',
  'code',
  'del',
  'em',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'hr',
  'i',
  'li',
  'ol',
  'p',
  'pre',
  's',
  'strong',
  'table',
  'tbody',
  'td',
  'th',
  'thead',
  'tr',
  'ul',
];
const ALLOWED_ATTR = ['href', 'title', 'align', 'start'];
const WEB_LINK = /^https?:\/\//i;

// Between an inline <script> or <style> tag and its end tag, the text is code, not prose: it goes
// with the tags. Tokens are visited in document order; a new block ends an unclosed tag's reach.
let inCode = false;
const CODE_OPEN = /^<(script|style)\b/i;
const CODE_CLOSE = /^<\/(script|style)\s*>/i;
const CLOSES_CODE = /<\/(script|style)\s*>/i;
const BLOCKS = new Set(['paragraph', 'heading', 'list_item', 'blockquote', 'table', 'code', 'hr', 'space']);

const markdown = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    html: () => '',
  },
  walkTokens(token) {
    if (BLOCKS.has(token.type)) {
      inCode = false;
    } else if (token.type === 'html') {
      if (CODE_CLOSE.test(token.raw)) inCode = false;
      else if (CODE_OPEN.test(token.raw) && !CLOSES_CODE.test(token.raw)) inCode = true;
    } else if (inCode) {
      (token as { type: string }).type = 'html';
    }
  },
});

let purifier: ReturnType<typeof DOMPurify> | null = null;

function sanitiser(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const made = DOMPurify(window);
  made.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName !== 'A') return;
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer');
  });
  purifier = made;
  return made;
}

/** The sanitised HTML of an answer; nothing for empty or non-text input. */
export function renderMarkdown(text: unknown): string {
  if (typeof text !== 'string' || text.trim() === '') return '';
  inCode = false;
  return sanitiseHtml(markdown.parse(text) as string);
}

/** HTML cut down to the allow-list, links marked to open apart from the page. */
export function sanitiseHtml(html: string): string {
  return sanitiser().sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP: WEB_LINK,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

/**
 * The address a link of an answer may open, or null: only plain web pages (http or https,
 * without credentials in the address). It opens through the program's launch path, never in
 * the page's own window.
 */
export function openableLink(href: string | null | undefined): string | null {
  if (typeof href !== 'string') return null;
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.username !== '' || url.password !== '' || url.hostname === '') return null;
  return url.href;
}
