'use strict';
// Small helpers for answering HTTP requests without a framework.

class HttpError extends Error {
  constructor(httpStatus, message) {
    super(message);
    this.httpStatus = httpStatus;
  }
}

// The whole body, refused past `limit` bytes (413) so a hostile client cannot fill memory.
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (c) => {
      if (failed) return;
      size += c.length;
      if (size > limit) {
        failed = true;
        reject(new HttpError(413, 'Request body too large'));
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => { if (!failed) resolve(Buffer.concat(chunks)); });
    req.on('error', (e) => { if (!failed) { failed = true; reject(e); } });
  });
}

// A JSON body of any method: empty = null; anything that is not JSON is a 400.
function parseJson(buf) {
  if (!buf || buf.length === 0) return null;
  try {
    return JSON.parse(buf.toString('utf8'));
  } catch (_) {
    throw new HttpError(400, 'Malformed JSON body');
  }
}

function sendJson(res, httpStatus, value, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  res.writeHead(httpStatus, Object.assign({ 'Content-Type': 'application/json', 'Content-Length': body.length }, headers));
  res.end(body);
}

// A body sent as it is (text/plain), for answers that are not JSON.
function sendText(res, httpStatus, text) {
  if (res.headersSent || res.destroyed) return;
  const body = Buffer.from(text, 'utf8');
  res.writeHead(httpStatus, { 'Content-Type': 'text/plain', 'Content-Length': body.length });
  res.end(body);
}

function envelope(status, message, data) {
  const e = { status, message };
  if (data !== undefined) e.data = data;
  return e;
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function isText(v) {
  return typeof v === 'string';
}

module.exports = { HttpError, readBody, parseJson, sendJson, sendText, envelope, isObject, isText };
