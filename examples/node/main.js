'use strict';
// An Electron-style main process in miniature: the "UI" keeps ticking while
// the library, on its own worker thread, indexes live messages into the
// realtime index, moves them to the main index, pages through a search,
// deletes by query and saves the main index encrypted and loads it back.
//   node main.js LIBRARY DICTIONARY
// (LIBRARY: libzelse.so.1 of an install tree or of build/lib.)

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ZelseClient } = require('./zelse');

async function main([library, dictionary]) {
  if (!library || !dictionary) throw new Error('usage: node main.js LIBRARY DICTIONARY');
  let ticks = 0;
  const ui = setInterval(() => ticks++, 5); // stands for the UI's frames

  const zelse = new ZelseClient(path.resolve(library));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zelse-node-'));
  try {
    console.log(`libzelse ${await zelse.version()}`);
    await zelse.init(path.resolve(dictionary));

    // Live messages go to the realtime index: one cheap commit per batch.
    const now = Date.now();
    const live = Array.from({ length: 30 }, (_, i) => ({
      messageId: `live-${i}`, threadId: 't1', senderId: i % 2 ? 'ada' : 'linus',
      ingestionDate: now - i * 1000, // a number, as Date.now() gives it
      text: i % 3 ? `lunch plans number ${i}` : `release notes ${i}`,
    }));
    await zelse.indexRealtime(live);
    console.log(`realtime search "lunch": ${(await zelse.search('lunch')).total} matches`);

    // Now and then (at start-up, when idle) the realtime messages go to main.
    await zelse.moveRealtimeToMain(path.join(work, 'realtime-move'));
    console.log(`main index: ${await zelse.count()} messages, newest ${await zelse.newest()}`);

    // Paging: ten at a time, newest first, until the pages reach "total"
    // ("more" only compares "total" with this page's "returned").
    for (let offset = 0, total = 1; offset < total; offset += 10) {
      const page = await zelse.search('lunch', { offset, limit: 10, sort: 1 });
      console.log(`page at ${offset}: ${page.messages.map((m) => m.messageId).join(' ')}`);
      total = page.total;
    }

    await zelse.deleteMessages('senderId:linus');
    console.log(`after deleting linus's messages: ${await zelse.count()}`);

    // The key is the host's secret (a keychain in a real app); never logged.
    const key = crypto.randomBytes(32).toString('base64');
    const vault = path.join(work, 'vault');
    await zelse.saveEncrypted(vault, key);
    await zelse.loadEncrypted(vault, key);
    console.log(`loaded back from ${vault}/mainindex: ${await zelse.count()} messages`);
  } finally {
    await zelse.close();
    clearInterval(ui);
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`the UI ticked ${ticks} times meanwhile`);
}

main(process.argv.slice(2)).catch((err) => {
  console.error(err.message);
  process.exitCode = 1;
});
