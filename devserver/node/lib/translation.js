'use strict';
// A stand-in for the translation service, under its own path prefix of the REST origin. It
// accepts one configured API key, lists a few languages and translates deterministically
// ("[fr] hello" for target "fr") unless a test has set an answer for the text.
const { readBody, sendJson } = require('./http');

const PREFIX = '/translate';
const DEFAULT_LANGUAGES = [
  { language: 'en', name: 'English' },
  { language: 'fr', name: 'French' },
  { language: 'de', name: 'German' },
  { language: 'es', name: 'Spanish' },
];

class Translation {
  constructor(app) {
    this.app = app;
    this.reset();
  }

  reset() {
    this.key = this.app.keys.translationKey || 'test-translation-key';
    this.languages = DEFAULT_LANGUAGES.slice();
    this.table = {}; // "target\u0000text" -> {translatedText, detectedSourceLanguage}
  }

  // Control: {key?, languages?, translations?: [{q, target, translatedText, detectedSourceLanguage}]}
  configure(b) {
    if (typeof b.key === 'string') this.key = b.key;
    if (Array.isArray(b.languages)) this.languages = b.languages;
    if (Array.isArray(b.translations)) {
      for (const t of b.translations) {
        if (t && typeof t.q === 'string' && typeof t.target === 'string') this.table[`${t.target}\u0000${t.q}`] = { translatedText: String(t.translatedText ?? ''), detectedSourceLanguage: String(t.detectedSourceLanguage ?? 'en') };
      }
    }
  }

  handles(pathname) {
    return pathname === PREFIX || pathname.startsWith(PREFIX + '/');
  }

  endpointOf(method, pathname) {
    const rest = pathname.slice(PREFIX.length);
    if (method === 'GET' && rest === '/language/translate/v2/languages') return 'translate/languages';
    if (method === 'POST' && (rest === '/language/translate/v2/' || rest === '/language/translate/v2')) return 'translate/translate';
    return null;
  }

  keyRefused(res) {
    sendJson(res, 403, { error: { code: 403, message: 'API key not valid' } });
  }

  // The record's body is the parsed form or query (the API key is masked).
  async serve(c, endpoint) {
    const { req, res, url } = c;
    if (endpoint === 'translate/languages') {
      const q = url.searchParams;
      c.record.body = { target: q.get('target'), key: q.get('key') === this.key ? '<key>' : '<wrong key>' };
      if (q.get('key') !== this.key) return this.keyRefused(res);
      return sendJson(res, 200, { data: { languages: this.languages } });
    }
    const raw = await readBody(req, 1 << 20);
    const form = new URLSearchParams(raw.toString('utf8'));
    const key = form.get('key') ?? url.searchParams.get('key');
    const q = form.get('q');
    const target = form.get('target');
    c.record.body = { q, target, format: form.get('format'), key: key === this.key ? '<key>' : '<wrong key>' };
    if (key !== this.key) return this.keyRefused(res);
    if (typeof q !== 'string' || !target) return sendJson(res, 400, { error: { code: 400, message: 'Missing q or target' } });
    const hit = this.table[`${target}\u0000${q}`] || { translatedText: `[${target}] ${q}`, detectedSourceLanguage: 'en' };
    return sendJson(res, 200, { data: { translations: [hit] } });
  }
}

module.exports = { Translation, PREFIX };
