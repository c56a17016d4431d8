'use strict';
// The UI thread's side of the library: a ZelseClient starts one worker
// thread that owns libzelse and answers every call with a promise. Nothing
// here loads the library or blocks: the UI thread stays free while a batch
// is indexed or the index is saved, and the worker runs the calls one at a
// time in the order they were made, as the library requires.

const path = require('node:path');
const { Worker } = require('node:worker_threads');

class ZelseError extends Error {
  constructor({ message, code }) {
    super(message);
    this.name = 'ZelseError';
    this.code = code; // the library's result code, when it gave one
  }
}

class ZelseClient {
  // library: the path of libzelse.so.1 as the application ships it (an
  // Electron app: somewhere under process.resourcesPath).
  constructor(library) {
    this.worker = new Worker(path.join(__dirname, 'worker.js'), { workerData: { library } });
    this.pending = new Map();
    this.nextId = 1;
    this.worker.on('message', ({ id, value, error }) => {
      const call = this.pending.get(id);
      this.pending.delete(id);
      if (error) call.reject(new ZelseError(error));
      else call.resolve(value);
    });
    // A worker that cannot start (library not found, say) or that ends
    // fails every call still waiting.
    this.worker.on('error', (err) => this.failPending(err));
    this.worker.on('exit', (code) => this.failPending(new Error(`the library's worker ended (${code})`)));
  }

  failPending(err) {
    for (const call of this.pending.values()) call.reject(err);
    this.pending.clear();
  }

  call(op, ...args) {
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, op, args });
    });
  }

  version() { return this.call('version'); }
  init(dictionary) { return this.call('init', dictionary); }
  indexMain(messages) { return this.call('indexMain', messages); }
  indexRealtime(messages) { return this.call('indexRealtime', messages); }
  search(query, options) { return this.call('search', query, options); }
  searchRequest(request) { return this.call('searchRequest', request); }
  count() { return this.call('count'); }
  newest() { return this.call('newest'); }
  deleteMessages(query, start, end) { return this.call('deleteMessages', query, start, end); }
  moveRealtimeToMain(scratchFolder) { return this.call('moveRealtimeToMain', scratchFolder); }
  saveEncrypted(folder, key) { return this.call('saveEncrypted', folder, key); }
  loadEncrypted(folder, key) { return this.call('loadEncrypted', folder, key); }

  // Releases the library's state and ends the worker.
  async close() {
    await this.call('destroy');
    await this.worker.terminate();
  }
}

module.exports = { ZelseClient, ZelseError };
