'use strict';
// The translation stand-in: languages, translations, the API key, answers set by a test, faults.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const https = require('https');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

function languages(key) {
  return S.request(https, new URL(`${srv.urls.translationBaseUrl}/language/translate/v2/languages?target=en&key=${encodeURIComponent(key)}`), { method: 'GET', ca: srv.ca });
}

function translate(form) {
  const body = Buffer.from(new URLSearchParams(form).toString());
  return S.request(https, new URL(`${srv.urls.translationBaseUrl}/language/translate/v2/`), { method: 'POST', ca: srv.ca, headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': body.length } }, body);
}

test('languages and translations with the run key; another key is refused', async () => {
  const l = await languages(S.KEYS.translationKey);
  assert.equal(l.status, 200);
  assert.ok(l.json.data.languages.some((x) => x.language === 'fr' && typeof x.name === 'string'));
  const cases = [
    [{ key: S.KEYS.translationKey, q: 'hello wörld & co', target: 'fr', format: 'text' }, 200, { data: { translations: [{ translatedText: '[fr] hello wörld & co', detectedSourceLanguage: 'en' }] } }],
    [{ key: 'wrong', q: 'hello', target: 'fr', format: 'text' }, 403, { error: { code: 403, message: 'API key not valid' } }],
    [{ key: S.KEYS.translationKey, q: 'hello' }, 400, null],
  ];
  for (const [form, status, json] of cases) {
    const r = await translate(form);
    assert.equal(r.status, status, JSON.stringify(form));
    if (json) assert.deepEqual(r.json, json);
  }
  assert.equal((await languages('wrong')).status, 403);
  // The key never shows in the recorded requests.
  const recs = (await srv.control('GET', '/control/received?endpoint=translate/translate')).requests;
  assert.ok(recs.length >= 3);
  assert.ok(!JSON.stringify(recs.map((r) => r.body)).includes(S.KEYS.translationKey));
  assert.equal(recs[0].body.q, 'hello wörld & co');
});

test('answers set by a test, and scripted faults', async () => {
  await srv.control('POST', '/control/translation', { translations: [{ q: 'bonjour', target: 'en', translatedText: 'good morning', detectedSourceLanguage: 'fr' }] });
  const r = await translate({ key: S.KEYS.translationKey, q: 'bonjour', target: 'en', format: 'text' });
  assert.deepEqual(r.json.data.translations[0], { translatedText: 'good morning', detectedSourceLanguage: 'fr' });
  await srv.control('POST', '/control/fail', { endpoint: 'translate/translate', status: 500, body: 'not json' });
  const f = await translate({ key: S.KEYS.translationKey, q: 'x', target: 'en' });
  assert.equal(f.status, 500);
  await srv.control('POST', '/control/fail', { endpoint: 'translate/languages', status: 204, httpStatus: 204 });
  assert.equal((await languages(S.KEYS.translationKey)).status, 204);
  await srv.control('POST', '/control/fail', { endpoint: 'translate/translate', httpStatus: 200, rawBody: '<html>not json' });
  const raw = await translate({ key: S.KEYS.translationKey, q: 'x', target: 'en' });
  assert.equal(raw.status, 200);
  assert.equal(raw.raw.toString(), '<html>not json');
  assert.equal(raw.headers['content-type'], 'text/plain');
});
