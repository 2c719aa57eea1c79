'use strict';
// scripts/devserver on a machine scripts/bootstrap has not prepared: it names every missing piece
// and the command that installs it before starting anything, instead of a server dying at start
// with its own message. Each case runs a copy of the script and the back end's folders (the Node
// server's without node_modules where the case says so) with a PATH that lacks the commands the
// case withholds.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const repo = path.resolve(__dirname, '..', '..', '..');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'devserver-checks-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A copy of what scripts/devserver runs; node_modules only when `withModules`.
function tree(name, withModules) {
  const root = path.join(scratch, name);
  fs.mkdirSync(path.join(root, 'scripts'), { recursive: true });
  fs.copyFileSync(path.join(repo, 'scripts', 'devserver'), path.join(root, 'scripts', 'devserver'));
  fs.chmodSync(path.join(root, 'scripts', 'devserver'), 0o755);
  for (const part of ['prosody', 'media']) {
    fs.cpSync(path.join(repo, 'devserver', part), path.join(root, 'devserver', part), { recursive: true });
  }
  const node = path.join(root, 'devserver', 'node');
  fs.mkdirSync(node, { recursive: true });
  for (const entry of fs.readdirSync(path.join(repo, 'devserver', 'node'))) {
    if (entry === 'node_modules' || entry === 'test') continue;
    fs.cpSync(path.join(repo, 'devserver', 'node', entry), path.join(node, entry), { recursive: true });
  }
  if (withModules) fs.symlinkSync(path.join(repo, 'devserver', 'node', 'node_modules'), path.join(node, 'node_modules'));
  return root;
}

// A folder of links to every command of the usual folders but the withheld ones.
function pathWithout(name, withheld) {
  const bin = path.join(scratch, `bin-${name}`);
  fs.mkdirSync(bin);
  for (const dir of ['/usr/local/sbin', '/usr/local/bin', '/usr/sbin', '/usr/bin', '/sbin', '/bin']) {
    let entries = [];
    try { entries = fs.readdirSync(dir); } catch { continue; }
    for (const e of entries) {
      if (withheld.includes(e) || fs.existsSync(path.join(bin, e))) continue;
      fs.symlinkSync(path.join(dir, e), path.join(bin, e));
    }
  }
  const node = path.basename(process.execPath);
  if (!withheld.includes(node) && !fs.existsSync(path.join(bin, node))) fs.symlinkSync(process.execPath, path.join(bin, node));
  return bin;
}

// Runs the script until it prints its JSON line (then ends it through its standard input) or exits.
function run(root, bin, args) {
  return new Promise((resolve) => {
    const child = spawn(path.join(root, 'scripts', 'devserver'), args, { env: { ...process.env, PATH: bin } });
    let stdout = '', stderr = '', started = false;
    child.stdout.on('data', (d) => {
      stdout += d;
      if (!started && stdout.includes('\n')) { started = true; child.stdin.end(); }
    });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGTERM'), 60000);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr, started }); });
  });
}

const nodePackages = Object.keys(require('../package.json').dependencies);

const cases = [
  { name: 'no Node packages', modules: false, withheld: [], args: [],
    missing: nodePackages.map((p) => `the Node package ${p} `) },
  { name: 'no prosody and no Node packages', modules: false, withheld: ['prosody'], args: [],
    missing: ['the command prosody', ...nodePackages.map((p) => `the Node package ${p} `)] },
  { name: 'no coturn for --media', modules: true, withheld: ['turnserver'], args: ['--media'],
    missing: ['the command turnserver (coturn)'] },
  // The XMPP side alone needs no Node package.
  { name: 'no Node packages with --xmpp-only', modules: false, withheld: [], args: ['--xmpp-only'], missing: [] },
];

for (const c of cases) {
  test(`devserver before bootstrap: ${c.name}`, async () => {
    const slug = c.name.replace(/\W+/g, '-');
    const r = await run(tree(slug, c.modules), pathWithout(slug, c.withheld), c.args);
    assert.doesNotMatch(r.stderr, /Cannot find module|exited at start/);
    if (c.missing.length === 0) {
      assert.ok(r.started, r.stderr);
      assert.equal(JSON.parse(r.stdout.split('\n')[0]).restBaseUrl, '');
      assert.equal(r.code, 0, r.stderr);
      return;
    }
    assert.equal(r.code, 1, r.stderr);
    assert.equal(r.stdout, '', 'nothing started');
    assert.match(r.stderr, /scripts\/bootstrap installs it/);
    for (const m of c.missing) assert.ok(r.stderr.includes(m), `${m} in:\n${r.stderr}`);
    const listed = r.stderr.split('\n').filter((l) => l.startsWith('  '));
    assert.equal(listed.length, c.missing.length, r.stderr);
  });
}
