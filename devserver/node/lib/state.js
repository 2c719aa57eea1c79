'use strict';
// What the REST side keeps for itself across restarts of the same run folder (tokens, devices,
// files, per-user deletions, configuration set by the control API): <run>/rest-state.json.
const path = require('path');
const { readJson, writeJsonAtomic } = require('./jsonfile');

const EMPTY = () => ({
  tokens: {},          // token -> {user, deviceId}
  devices: {},         // user -> [{deviceId, at, deviceType, deviceToken, voipDeviceToken, deviceOsVersion,
                       //           pushServerType, restToken}] (the last six once registered)
  registrationBlocked: {}, // identifier -> true
  media: {},           // file token -> {owner, contentType, fileName, size, messageId, type, toUser, at}
  hidden: {},          // user -> {chatKey: {before: seq, keepStarred}} (cleared or deleted conversations)
  hiddenMessages: {},  // user -> {messageId: true} (deleted for me)
  delivered: {},       // user -> {messageId: µs}
  webSessions: [],     // {user, token, socketId, at}
  reports: [],
  feedback: [],
  otp: [],
  callLogs: [],        // [{uploader, roomId, callTime, startTime, endTime, callState, texts...}]
  callLogsHidden: {},  // user -> [room id]
  config: {},
});

class RunState {
  constructor(runDir) {
    this.file = path.join(runDir, 'rest-state.json');
    this.data = Object.assign(EMPTY(), readJson(this.file, {}));
  }
  save() { writeJsonAtomic(this.file, this.data); }
  reset() {
    this.data = EMPTY();
    this.save();
  }
}

module.exports = { RunState };
