'use strict';
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

// Reads a JSON file; `fallback` when it does not exist. A file that exists but does not parse is
// an error: starting over would silently lose accounts.
function readJson(file, fallback) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return fallback;
    throw e;
  }
  return JSON.parse(text);
}

// Writes JSON so that a reader sees the old or the new file, never a part: temp file in the same
// folder, flushed, then renamed over the target.
function writeJsonAtomic(file, value, mode = 0o600) {
  const tmp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`);
  const fd = fs.openSync(tmp, 'w', mode);
  try {
    fs.writeSync(fd, JSON.stringify(value, null, 1) + '\n');
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
}

module.exports = { readJson, writeJsonAtomic };
