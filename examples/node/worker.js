'use strict';
// The library's own thread. It loads libzelse through koffi and runs every
// call the UI thread asks for, one after the other, in the order asked: the
// library sees one call at a time, and the UI thread never waits on one.
// A failed call is answered with its result code and the library's reason,
// read on this thread right after the call (zelSE_last_error is per thread).

const { parentPort, workerData } = require('node:worker_threads');
const koffi = require('koffi');

const lib = koffi.load(workerData.library);

const freeResults = lib.func('int zelSE_free_results(void *results)');
// A search document: read as a JS string, then released by the library's own call.
const ResultText = koffi.disposable('ZelseResultText', 'str', freeResults);

const c = {
  version: lib.func('const char *zelSE_version(void)'),
  lastError: lib.func('const char *zelSE_last_error(void)'),
  init: lib.func('int32_t zelSE_init(const char *dictionary_path)'),
  destroy: lib.func('int32_t zelSE_destroy(void)'),
  indexMain: lib.func('int32_t zelSE_index_main_RAM(const char *json)'),
  indexRealtime: lib.func('int32_t zelSE_index_realtime_RAM(const char *json)'),
  search: lib.func('ZelseResultText zelSE_RAM_index_search(const char *query, const char *start_date, ' +
                   'const char *end_date, int32_t offset, int32_t num_wanted, int32_t sort_order)'),
  searchRequest: lib.func('ZelseResultText zelSE_search_request(const char *request_json)'),
  count: lib.func('int32_t zelSE_get_main_RAM_message_count(void)'),
  newest: lib.func('char *! zelSE_main_RAM_index_get_last_message_timestamp(void)'),
  deleteMain: lib.func('int32_t zelSE_delete_messages_from_RAM_index(const char *query, ' +
                       'const char *start_date, const char *end_date)'),
  realtimeToDisk: lib.func('int32_t zelSE_realtime_RAM_index_to_FS_index(const char *path)'),
  diskToMain: lib.func('int32_t zelSE_main_FS_index_to_RAM_index(const char *path)'),
  clearRealtime: lib.func('int32_t zelSE_clear_realtime_RAM_index(void)'),
  removeFolder: lib.func('int32_t zelSE_remove_folder(const char *path)'),
  save: lib.func('int32_t zelSE_serialize_main_index_to_encrypted_folders(const char *path, const char *key)'),
  load: lib.func('int32_t zelSE_deserialize_main_index_from_encrypted_folders(const char *root, const char *key)'),
};

class LibraryError extends Error {
  constructor(call, code) {
    const why = c.lastError();
    super(why ? why : `${call} failed with ${code}`);
    this.code = code;
  }
}

// A result code: 0 is success, anything negative a failure.
function checked(call, code) {
  if (code < 0) throw new LibraryError(call, code);
  return code;
}

const LOWEST = '0000000000000';
const HIGHEST = '9999999999999';

const operations = {
  version: () => c.version(),
  init: (dictionary) => checked('zelSE_init', c.init(dictionary)),
  destroy: () => c.destroy(),
  // Messages arrive as objects and are printed here, off the UI thread.
  indexMain: (messages) => checked('zelSE_index_main_RAM', c.indexMain(JSON.stringify(messages))),
  indexRealtime: (messages) => checked('zelSE_index_realtime_RAM', c.indexRealtime(JSON.stringify(messages))),
  search: (query, { start = LOWEST, end = HIGHEST, offset = 0, limit = 20, sort = 0 } = {}) => {
    const text = c.search(query, start, end, offset, limit, sort);
    if (text === null) throw new LibraryError('zelSE_RAM_index_search', -666);
    return JSON.parse(text);
  },
  // A search box's request (docs/search-request.md); an error answer becomes
  // an exception with the answer's code and message.
  searchRequest: (request) => {
    const text = c.searchRequest(JSON.stringify(request));
    if (text === null) throw new LibraryError('zelSE_search_request', -666);
    const answer = JSON.parse(text);
    if (answer.error) throw Object.assign(new Error(answer.error.message), { code: answer.error.code });
    return answer;
  },
  count: () => checked('zelSE_get_main_RAM_message_count', c.count()),
  newest: () => {
    const text = c.newest();
    if (text === null) throw new LibraryError('zelSE_main_RAM_index_get_last_message_timestamp', -666);
    return text;
  },
  deleteMessages: (query, start = LOWEST, end = HIGHEST) =>
    checked('zelSE_delete_messages_from_RAM_index', c.deleteMain(query, start, end)),
  // Realtime messages reach the main index through an on-disk index: copy the
  // realtime index out, add it to main (one optimise), empty realtime.
  moveRealtimeToMain: (scratchFolder) => {
    checked('zelSE_realtime_RAM_index_to_FS_index', c.realtimeToDisk(scratchFolder));
    checked('zelSE_main_FS_index_to_RAM_index', c.diskToMain(scratchFolder));
    checked('zelSE_clear_realtime_RAM_index', c.clearRealtime());
    return checked('zelSE_remove_folder', c.removeFolder(scratchFolder));
  },
  saveEncrypted: (folder, key) => checked('zelSE_serialize_main_index_to_encrypted_folders', c.save(folder, key)),
  loadEncrypted: (folder, key) =>
    checked('zelSE_deserialize_main_index_from_encrypted_folders', c.load(`${folder}/mainindex`, key)),
};

parentPort.on('message', ({ id, op, args }) => {
  try {
    const fn = operations[op];
    if (!fn) throw new Error(`unknown operation ${op}`);
    parentPort.postMessage({ id, value: fn(...args) });
  } catch (err) {
    parentPort.postMessage({ id, error: { message: err.message, code: err.code } });
  }
});
