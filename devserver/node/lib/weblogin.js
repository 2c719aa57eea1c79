'use strict';
// The web-login socket: a Socket.IO server that tells each connection its id ("id"), takes the
// enciphered credentials of a scanned QR code ("qrlogin") and answers "loginStatus".
const { Server } = require('socket.io');
const { isText } = require('./http');

class WebLogin {
  constructor(app, httpServer) {
    this.app = app;
    this.received = [];
    this.io = new Server(httpServer, { serveClient: false, maxHttpBufferSize: 64 * 1024, cors: { origin: false } });
    this.io.on('connection', (socket) => this.connected(socket));
  }

  connected(socket) {
    socket.emit('id', socket.id);
    socket.on('qrlogin', (...args) => {
      try {
        this.qrLogin(socket, args);
      } catch (e) {
        this.app.log(`qrlogin: ${e.message}`);
      }
    });
  }

  qrLogin(socket, args) {
    const arg = args[0];
    let publicKey = '';
    let verdict = null;
    let request = null;
    if (isText(arg)) {
      try {
        request = JSON.parse(arg);
      } catch (_) {
        request = null;
      }
    }
    if (request && typeof request === 'object' && !Array.isArray(request)) {
      publicKey = isText(request.public_key) ? request.public_key : '';
      const cred = isText(request.id) ? this.app.ciphers.openLoginPercentJson(request.id) : null;
      const u = cred && isText(cred.username) ? this.app.accounts.live(cred.username) : null;
      if (u && cred.password === u.password && cred.socketId === socket.id && publicKey) {
        verdict = cred.username;
      }
    }
    this.received.push({ socketId: socket.id, args: args.map((a) => (isText(a) ? a : typeof a)), user: verdict, at: Date.now() });
    if (verdict) {
      this.app.state.data.webSessions.push({ user: verdict, token: publicKey, socketId: socket.id, at: Date.now() });
      this.app.state.save();
      socket.emit('loginStatus', { statusCode: 200, message: 'Login success', public_key: publicKey });
    } else {
      socket.emit('loginStatus', { statusCode: 401, message: 'Invalid credentials', public_key: publicKey });
    }
  }

  close() {
    return new Promise((resolve) => this.io.close(() => resolve()));
  }
}

module.exports = { WebLogin };
