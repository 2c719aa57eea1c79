#!/usr/bin/env node
'use strict';
// The REST and Socket.IO side of the local back end.
//   node server.js --run <dir> --domain <d> --rest-port P --control-port C --xmpp-control-url URL
//                  [--socket-port S] [--xmpp-port X] [--plain-http]
//                  [--media-url WSS_URL --media-control-url URL]
// --media-url is the media-server double handed out by "register"; with a TURN server the run
// folder's turn.json (written by scripts/devserver, mode 0600) gives its address and credentials.
// Ports 0 pick free ones. Prints one JSON line with its URLs when ready; exits on SIGTERM,
// SIGINT or the end of its standard input.
const { App } = require('./lib/app');

function parseArgs(argv) {
  const o = {};
  const ports = { '--rest-port': 'restPort', '--control-port': 'controlPort', '--socket-port': 'socketPort', '--xmpp-port': 'xmppPort' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--run') o.run = val();
    else if (a === '--domain') o.domain = val();
    else if (a === '--xmpp-control-url') o.xmppControlUrl = val();
    else if (a === '--plain-http') o.plainHttp = true;
    else if (a === '--media-url') o.mediaUrl = val();
    else if (a === '--media-control-url') o.mediaControlUrl = val();
    else if (ports[a]) {
      const n = Number(val());
      if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`${a}: not a port`);
      o[ports[a]] = n;
    } else throw new Error(`unknown argument ${a}`);
  }
  if (!o.run) throw new Error('--run is required');
  o.domain = o.domain || 'localhost';
  o.xmppPort = o.xmppPort || 0;
  return o;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`devserver node: ${e.message}\n`);
    process.exit(2);
  }
  const app = new App(options);
  // A hostile request must never end the server: log what escaped and keep serving.
  process.on('uncaughtException', (e) => app.log(`uncaught: ${e && e.stack}`));
  process.on('unhandledRejection', (e) => app.log(`unhandled: ${e && e.stack}`));
  const urls = await app.start();
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    const timer = setTimeout(() => process.exit(0), 3000);
    timer.unref();
    await app.stop();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
  process.stdout.write(JSON.stringify(urls) + '\n');
}

main().catch((e) => {
  process.stderr.write(`devserver node: ${e && e.stack}\n`);
  process.exit(1);
});
