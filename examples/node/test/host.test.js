'use strict';
// The Node host end to end: the library on its worker thread, driven from the
// test's (UI) thread. Finds the library the way CTest names it (ZELSE_LIBRARY,
// a build's lib/libzelse.so.1) or, run by hand, in the repository's build/.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { ZelseClient, ZelseError } = require('../zelse');

const repo = path.resolve(__dirname, '../../..');
const library = process.env.ZELSE_LIBRARY || path.join(repo, 'build/lib/libzelse.so.1');
const dictionary = path.join(repo, 'examples/rendering.dict');

let zelse;
let work;

function messages(count, { prefix = 'm', from = 1733900000000, words = 'hello world' } = {}) {
  return Array.from({ length: count }, (_, i) => ({
    messageId: `${prefix}${i}`, threadId: `t${i % 3}`, senderId: i % 2 ? 'ada' : 'linus',
    ingestionDate: from + i, text: `${words} ${i}`, renderingBlob: `<p>${words} ${i}</p>`,
  }));
}

before(async () => {
  assert.ok(fs.existsSync(library), `no library at ${library}`);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zelse-node-test-'));
  zelse = new ZelseClient(library);
  await zelse.init(dictionary);
});

after(async () => {
  await zelse.close();
  fs.rmSync(work, { recursive: true, force: true });
});

test('the UI thread never loads the library', async () => {
  assert.match(await zelse.version(), /^\d+\.\d+\.\d+$/);
  const loaded = Object.keys(require.cache).filter((f) => f.includes(`${path.sep}koffi${path.sep}`));
  assert.deepEqual(loaded, []);
});

test('calls made without waiting run one at a time, in order', async () => {
  // Not awaited one by one: the search must still see the batch before it.
  const [indexed, found, counted] = await Promise.all([
    zelse.indexMain(messages(50, { prefix: 'order', words: 'ordered batch' })),
    zelse.search('ordered', { limit: 100 }),
    zelse.count(),
  ]);
  assert.equal(indexed, 0);
  assert.equal(found.total, 50);
  assert.equal(counted, 50);
  await zelse.deleteMessages('ordered');
  assert.equal(await zelse.count(), 0);
});

test('the UI thread keeps running while a large batch is indexed', async () => {
  let ticks = 0;
  let done = false;
  const timer = setInterval(() => { if (!done) ticks++; }, 1);
  await zelse.indexMain(messages(5000, { prefix: 'big', words: 'large batch' }));
  done = true;
  clearInterval(timer);
  assert.ok(ticks > 0, 'no UI tick while the batch was indexed');
  await zelse.deleteMessages('large');
});

test('realtime messages, their move to main, paging and deletion by query', async () => {
  await zelse.indexRealtime(messages(25, { prefix: 'live', words: 'live chat' }));
  assert.equal((await zelse.search('live')).total, 25); // found in realtime ...
  // As the user types: "li" finds "live", highlighted in JavaScript string indices.
  const typed = await zelse.searchRequest({ text: 'chat li', sort: 'oldest', limit: 1,
                                            highlight: { offsets: 'utf16' } });
  assert.equal(typed.total, 25);
  const shown = typed.messages[0];
  assert.deepEqual(shown.highlights.text.map(([s, e]) => shown.text.slice(s, e)), ['live', 'chat']);
  await assert.rejects(zelse.searchRequest({ limit: 5000 }), (err) => err.code === -1 && /limit/.test(err.message));
  assert.equal(await zelse.count(), 0); // ... which counting does not cover

  await zelse.moveRealtimeToMain(path.join(work, 'move'));
  assert.equal(await zelse.count(), 25);
  assert.equal(await zelse.newest(), String(1733900000000 + 24));

  const ids = [];
  const more = [];
  for (let offset = 0, total = 1; offset < total; offset += 10) {
    const page = await zelse.search('live', { offset, limit: 10, sort: 2 });
    ids.push(...page.messages.map((m) => m.messageId));
    more.push(page.more);
    total = page.total;
  }
  assert.deepEqual(ids, Array.from({ length: 25 }, (_, i) => `live${i}`));
  assert.deepEqual(more, [1, 1, 1]); // "total" exceeds every page's "returned"

  await zelse.deleteMessages('senderId:linus');
  assert.equal(await zelse.count(), 12);
  const first = (await zelse.search('chat', { limit: 1, sort: 2 })).messages[0];
  assert.equal(first.messageId, 'live1');
  assert.equal(first.renderingBlob, '<p>live chat 1</p>');
});

test('the encrypted save and the load back; a wrong key is refused with its reason', async () => {
  const key = crypto.randomBytes(32).toString('base64');
  const vault = path.join(work, 'vault');
  const before = await zelse.count();
  await zelse.saveEncrypted(vault, key);
  assert.ok(fs.existsSync(path.join(vault, 'mainindex')));
  await zelse.indexMain(messages(3, { prefix: 'later' }));
  await zelse.loadEncrypted(vault, key);
  assert.equal(await zelse.count(), before);

  const wrong = crypto.randomBytes(32).toString('base64');
  await assert.rejects(zelse.loadEncrypted(vault, wrong), (err) => {
    assert.ok(err instanceof ZelseError);
    assert.equal(err.code, -2);
    assert.match(err.message, /^zelSE_deserialize_main_index_from_encrypted_folders: /);
    assert.ok(!err.message.includes(wrong));
    return true;
  });
});

test('a library that cannot be loaded fails the call instead of hanging it', async () => {
  const broken = new ZelseClient(path.join(work, 'no-such-libzelse.so'));
  await assert.rejects(broken.version(), /load|no-such-libzelse/);
  await broken.worker.terminate();
});
