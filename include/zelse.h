/*
 * zelse.h — the C interface of the message search library (libzelse).
 *
 * Conventions
 *  1. Every entry point is a plain C function. Integer results are 32-bit
 *     signed: 0 (or a byte count where noted) for success, a negative code for
 *     failure. No exception or error object ever crosses this interface, and
 *     the library never ends the process.
 *  2. Library-wide codes: ZEL_SE_ERR_NOT_INITIALIZED (-666) from every entry
 *     point that needs zelSE_init while the library is not initialised (those
 *     returning pointers answer NULL instead); ZEL_SE_ERR_INIT_FAILED (-667)
 *     when zelSE_init cannot build its dictionaries; ZEL_SE_ERR_INDEX_FAILED
 *     (-668) when an index cannot be opened, read or written;
 *     ZEL_SE_ERR_TREE_ROLLED_BACK (-669) when an encrypted tree is older than
 *     the generation the host asked for. zelSE_encrypted_tree_generation
 *     answers a 64-bit generation, or these codes.
 *  3. Why a call failed: zelSE_last_error() gives a text for the calling
 *     thread's last call, such as
 *       zelSE_get_indexer: index locked: index is locked by another indexer: /data/idx
 *       zelSE_validate_encrypted_index_healthy: "vault/mainindex/seg_2/cf.dat":
 *         authentication failed: the container is damaged (-8)
 *     It starts with the entry point's name and names the index, folder or
 *     file concerned and what went wrong; it never holds key material (key
 *     texts, key bytes or digests). NULL after a call that succeeded, and
 *     after a failure with nothing to add to its result. The text belongs to
 *     the library and stays valid until the next call into the library on
 *     the same thread (zelSE_last_error itself excepted); copy it to keep it.
 *  4. Strings are NUL-terminated UTF-8 (paths: NUL-terminated byte strings,
 *     relative ones taken against the working directory).
 *  5. Memory handed to the caller comes from malloc and belongs to the caller,
 *     released as this table says (a NULL answer needs no release):
 *       what the library gave                    released with
 *       zelSE_search, zelSE_RAM_index_search,    zelSE_free_results
 *         zelSE_search_request answers
 *       the chain in LexiconResults.head         zelSE_freeLexiconResults
 *         (zelSE_getLexicons)                      (the struct itself is yours)
 *       _zelSE_get_new_string_collection         _zelSE_free_string_collection
 *       timestamps, zelSE_describe_index,        free()
 *         _zelSE_get_attachment_types,
 *         _zelSE_string_collection_print,
 *         zelSE_compressData's *out,
 *         zelSE_decompressData,
 *         zelSE_create_random_bytes,
 *         zelSE_base64_decode's *out,
 *         zelSE_base64_encode
 *       zelSE_create_zstd_comp_dictionary,       zstd's ZSTD_freeCDict /
 *         zelSE_create_zstd_decomp_dictionary      ZSTD_freeDDict
 *       zelSE_get_indexer's indexer              zelSE_commit_index (it closes it)
 *       zelSE_last_error, zelSE_version texts    never: the library's own
 *  6. Threads: the library keeps one process-wide state, starts no threads
 *     and takes no locks. Calls must not overlap: call it from one thread at
 *     a time (which thread may change from call to call). Two things are
 *     kept per thread, so that a change of thread is safe: the last-error
 *     text and the zstd contexts that compression reuses.
 *
 * Where each family of entry points lives (source files of the C face, one
 * per family; each entry point is a wrapper over the library's C++ core):
 *  - initialisation, teardown, zelSE_last_error ... capi/library_api.cc
 *  - ingestion ................................... capi/ingest_api.cc
 *  - attachment words, string collection ......... capi/strings_api.cc
 *  - index stores and maintenance ................ capi/stores_api.cc
 *  - search ...................................... capi/search_api.cc
 *  - counts, newest dates, term lists ............ capi/summary_api.cc
 *  - compression ................................. capi/codec_api.cc
 *  - encryption, Base64, random bytes ............ capi/crypto_api.cc
 *  - encrypted index trees ....................... capi/tree_api.cc
 *  - describing and exporting whole indexes ...... capi/tools_api.cc
 *  - file-system helpers ......................... capi/fs_api.cc
 *
 * Code families beyond the library-wide ones:
 *  - encrypted containers: -1 header too short, -2 key mismatch, -3 cipher
 *    set-up, -4 input not readable, -5 output not writable, -6 cipher update
 *    (also: a size of 2 GiB or more that a 32-bit result cannot report),
 *    -7 tag, -8 authentication failed, -9 key digest, -10 cipher final,
 *    -11 null bytes, -12 key not 32 bytes;
 *  - file-system helpers: 1 yes, 0 no / success, -101 null path (or one
 *    too long to make), -102 absolute path (or the file-system root)
 *    refused, -103 removing a file failed, -104 removing a folder failed,
 *    -105 not an existing folder, -106 file not writable.
 */
#ifndef ZELSE_H_
#define ZELSE_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZELSE_API __declspec(dllexport)
#else
#define ZELSE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version. The shared library's SONAME carries the major
 * number (libzelse.so.1): it changes only when a host built against an older
 * header could no longer run. The build reads these lines for its own
 * version. */
#define ZELSE_VERSION_MAJOR 1
#define ZELSE_VERSION_MINOR 0
#define ZELSE_VERSION_PATCH 0
#define ZELSE_VERSION_STRING "1.0.0"

#define ZEL_SE_ERR_NOT_INITIALIZED (-666)
#define ZEL_SE_ERR_INIT_FAILED (-667)
#define ZEL_SE_ERR_INDEX_FAILED (-668)
#define ZEL_SE_ERR_TREE_ROLLED_BACK (-669)

/* zstd's dictionary objects, as ZSTD_createCDict / ZSTD_createDDict make them. */
struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

/* Opaque handles of the index engine. */
typedef struct zelSE_Indexer zelSE_Indexer;             /* an open index writer */
typedef struct zelSE_RAMFileHandle zelSE_RAMFileHandle; /* a writable file of an in-memory folder */

/* ---- Initialisation and teardown ------------------------------------- */

/* Builds the library state from a zstd dictionary file. 0 when initialised
 * afterwards (also when it already was; the path is then not read),
 * ZEL_SE_ERR_INIT_FAILED when a dictionary cannot be made: the file is
 * missing, unreadable, empty or a folder, or zstd refuses it (the last error
 * names the file and which). */
ZELSE_API int32_t zelSE_init(const char *dictionary_path);
/* 1 while initialised, else 0. */
ZELSE_API int32_t zelSE_isLibraryInitialized(void);
/* Releases the whole state; always 0, safe in any state. */
ZELSE_API int32_t zelSE_destroy(void);
/* Why the calling thread's last call failed, or NULL (convention 3). Owned
 * by the library; valid until the thread's next call into the library. */
ZELSE_API const char *zelSE_last_error(void);
/* The version of the loaded library ("1.0.0", ZELSE_VERSION_STRING when it
 * was built), so that a host can tell which one it runs with. A static text;
 * needs no zelSE_init. */
ZELSE_API const char *zelSE_version(void);

/* ---- Ingestion (JSON array of message objects) ------------------------ */

/* json is an ARRAY of message objects. A batch that is one message object
 * instead of an array of them adds nothing and still answers 0 (its members
 * are read as messages, and none is one); so does an array of anything
 * else.
 * A message without "messageId" is skipped (the call still answers 0).
 * "ingestionDate" is a text of 13 digits, or a number that is a whole count
 * of milliseconds with 13 digits (JavaScript's Date.now()), stored as that
 * text. A text of another form ("2024-12-01", "1733900000", a date with
 * spaces) is stored AS IT STANDS and compared as text: it sorts and falls
 * into date windows by its characters, not by its time. Any other value (a
 * fraction, a negative, a number of fewer or more digits, another type)
 * leaves the message without a date: stored, but outside every date window
 * of searches, counts and deletions.
 * Editing or redacting a stored message: there is no update. Delete it by
 * its id, then add the new version:
 *   zelSE_delete_messages_from_RAM_index("messageId:m-1842",
 *                                        "0000000000000", "9999999999999");
 *   zelSE_index_main_RAM("[{\"messageId\": \"m-1842\", ...}]");
 * Indexing the same messageId again without the deletion gives two
 * messages. Deletion by query covers the main index (and on-disk indexes,
 * zelSE_delete_messages): move a message still in the realtime index to
 * main first (host guide, "Indexes: main and realtime"). A message without
 * a date is never matched, so cannot be deleted this way. */

/* 0 parsed and added; -1 json is NULL; -2 json not parsable (or not UTF-8);
 * -666; -668 the index cannot be written, or one message's stored fields
 * exceed 64 MiB (nothing of the batch is added then). */
ZELSE_API int32_t zelSE_index_main_RAM(const char *json);
ZELSE_API int32_t zelSE_index_realtime_RAM(const char *json);
ZELSE_API int32_t zelSE_index_realtime(const char *path, const char *json);

/* ---- Attachment words and the string collection ------------------------ */

typedef struct StringNode {
  char *value;             /* owned copy of the entry's text */
  struct StringNode *next; /* following entry, NULL for the last */
} StringNode;

typedef struct StringCollection {
  StringNode *head; /* first entry, NULL when empty */
  int32_t count;    /* number of entries */
} StringCollection;

/* The distinct extensions of "/"-separated attachment names, each followed at
 * its first occurrence by its category word; space-separated. NULL for NULL. */
ZELSE_API char *_zelSE_get_attachment_types(const char *names);
ZELSE_API StringCollection *_zelSE_get_new_string_collection(void);
/* Appends a copy of text unless an equal entry exists (case-sensitive). */
ZELSE_API void _zelSE_string_set_put(StringCollection *collection, const char *text);
ZELSE_API int32_t _zelSE_string_collection_contains(StringCollection *collection, const char *text);
/* Entries joined by one space; "null" for an entry without text. */
ZELSE_API char *_zelSE_string_collection_print(StringCollection *collection);
ZELSE_API void _zelSE_free_string_collection(StringCollection *collection);

/* ---- Index stores and maintenance ------------------------------------- */

/* An open writer on the on-disk index at path, owned by the caller until it
 * is handed to zelSE_commit_index; NULL when not initialised or on failure. */
ZELSE_API zelSE_Indexer *zelSE_get_indexer(const char *path);
ZELSE_API int32_t zelSE_commit_index(zelSE_Indexer *indexer, int optimize);
ZELSE_API int32_t zelSE_ensure_index_exists(const char *path);
/* Makes the folder with its parents unless it exists: 0; -101 when path is
 * NULL or, not existing, too long to make (see _zel_se_mkdir); -666. */
ZELSE_API int32_t zelSE_ensure_folder_exists(const char *path);
/* Removes a folder (relative or absolute) three levels deep: each sub-folder
 * as _zel_se_rmdir removes it, then the folder itself. Symbolic links inside
 * are removed as links, never followed. 0; -1 path NULL; -2 folder not
 * listable; -102 the file-system root; -103 / -104 the first file / folder
 * that could not be removed (what came before it is gone); -666; -668 an
 * entry path over 511 bytes (nothing removed). */
ZELSE_API int32_t zelSE_remove_folder(const char *path);
ZELSE_API int32_t zelSE_main_RAM_index_to_FS_index(const char *path);
ZELSE_API int32_t zelSE_realtime_RAM_index_to_FS_index(const char *path);
ZELSE_API int32_t zelSE_main_FS_index_to_RAM_index(const char *path);
ZELSE_API int32_t zelSE_realtime_FS_index_to_RAM_index(const char *path);
/* 0; -101 root missing and too long to make; -666; -668. */
ZELSE_API int32_t zelSE_create_partial_index(const char *root, const char *name, const char *json);
ZELSE_API int32_t zelSE_merge_partial_index(const char *path, const char *root);
ZELSE_API int32_t zelSE_merge_temp_index(const char *path, const char *temp_path);
/* Removes the temporary index folder (relative or absolute; as
 * _zel_se_rmdir removes it) and commits an empty index in its place. 0; the
 * removal's -101 to -105 (the index is then not re-made); -666; -668. */
ZELSE_API int32_t zelSE_clear_temp_index(const char *temp_path);
ZELSE_API int32_t zelSE_clear_main_RAM_index(void);
ZELSE_API int32_t zelSE_clear_realtime_RAM_index(void);
/* Delete every message matching query in the date window (bounds as in a
 * search: 13 characters, lower included, upper excluded; any other bound is
 * no bound). A NULL query, or one starting with "*:*", matches EVERY message
 * of the window: with no bounds, every message that has a date is deleted.
 * Messages without a date are never matched. The RAM form works on the main
 * index only. */
ZELSE_API int32_t zelSE_delete_messages(const char *path, const char *query, const char *start_date,
                                        const char *end_date);
ZELSE_API int32_t zelSE_delete_messages_from_RAM_index(const char *query, const char *start_date,
                                                       const char *end_date);

/* ---- Search ------------------------------------------------------------ */

/* A JSON result document ("total", "returned", "more", "messages"), released
 * with zelSE_free_results. sort_order: 0 relevance then newest, 2 oldest
 * first, anything else newest first. Dates are 13-character bounds, lower
 * included, upper excluded. NULL when not initialised.
 * Search texts (here, in deletion by query and in the timestamp with a query)
 * take words, "phrases", +required, -excluded, AND / OR / NOT, parentheses,
 * field:word (a field only when a letter, digit, "_", quote, "(" or non-ASCII
 * character follows the colon, so pasted URLs and times are plain words) and
 * backslash escapes; any text is accepted. Parentheses nest at most 32 deep
 * (deeper ones are ignored), and a text keeps at most 256 terms: a repeated
 * word or group counts once, words past the limit are dropped and a longer
 * phrase is cut to its first words. */
ZELSE_API char *zelSE_search(const char *first_index_path, const char *second_index_path,
                             const char *query, const char *start_date, const char *end_date,
                             int32_t offset, int32_t num_wanted, int32_t sort_order);
ZELSE_API char *zelSE_RAM_index_search(const char *query, const char *start_date,
                                       const char *end_date, int32_t offset, int32_t num_wanted,
                                       int32_t sort_order);
/* One search as a chat client's search box asks it: a JSON request in, a
 * JSON answer out (released with zelSE_free_results). Every request member
 * is listed here, all optional (null counts as left out; a member not
 * listed, or given twice, is an error). docs/search-request.md has the
 * details: "Request" (the table), "Words", "Typos", "Inside words and joined
 * words", "Answer", "Snippets", "Groups and facets", "Errors".
 *   "text"      what the user typed, read as words: every word must match
 *               (AND) in one of the searched fields; "a phrase" in quotes; a
 *               quote left open is dropped. Absent or empty: everything.
 *   "prefix"    "last" (default: the last word also matches as the start of
 *               a word, unless the text ends with a space), "all", "none".
 *   "match"     "words" (default) or "inside": a typed word of 3 or more
 *               characters also matches words containing it ("Inside words").
 *   "typos"     "off" (default) or "auto": a finished word that matches
 *               nothing is also read as the words a typo away ("Typos").
 *   "syntax"    "words" (default) or "query": the query language of
 *               zelSE_RAM_index_search ("prefix" and "fields" then apply to
 *               nothing).
 *   "fields"    the fields words search; default text, tags, filename,
 *               filetype; any searchable field.
 *   "senderId", "threadId", "chatType", "sendingApp", "senderType",
 *   "hasfiles", "isPublic"   filters: a string or an array of strings (one
 *               of them must match exactly); ANDed with the text.
 *   "after" (included), "before" (excluded)   ingestion dates: milliseconds,
 *               13 digits, or ISO 8601 with an offset or Z.
 *   "sort"      "relevance" (default), "newest", "oldest".
 *   "offset"    default 0; "limit" default 20, 0 to 1000 (0: counts only).
 *   "highlight" true, or {"fields": [...], "offsets": "utf8" | "utf16",
 *               "snippet": N} (default ["text"], "utf8", no snippet; N from
 *               1 to 10000: a snippet of about N characters per highlighted
 *               field, "Snippets").
 *   "indexes"   "ram" (default: main and realtime) or an array of one or
 *               two on-disk index paths.
 *   "group"     "threadId", "senderId", "chatType" or "sendingApp": one
 *               entry per value among the matches with its best message;
 *               offset and limit then page groups ("Groups and facets").
 *   "facets"    an array of those four names, each at most once: per field,
 *               the number of matches per value ("Groups and facets").
 * Answer: {"total": N, "returned": N, "more": 0|1, "messages": [...]}, each
 * message as in zelSE_RAM_index_search with "score" a number and, when
 * asked, "highlights": {field: [[start, end], ...]}, one pair per matched
 * word in text order. "more" is 1 exactly when offset + returned < total.
 * Errors: {"error": {"code": C, "message": "..."}}, with the message also
 * in zelSE_last_error(): -2 not JSON or not UTF-8; -1 an unknown member, a
 * member or a facet given twice, a value of the wrong type, an unknown field
 * or sort, an unparsable date, a limit or offset out of range; -668 an
 * index that cannot be opened or read.
 * NULL only when not initialised or out of memory. */
ZELSE_API char *zelSE_search_request(const char *request_json);
ZELSE_API int32_t zelSE_free_results(char *results);

/* ---- Counts, newest ingestion dates and term lists --------------------- */

typedef struct LexiconEntry {
  char *term;                /* owned UTF-8 copy of the term */
  struct LexiconEntry *next; /* following entry, NULL for the last */
} LexiconEntry;

typedef struct LexiconResults {
  LexiconEntry *head; /* first entry, NULL when no term matched */
  int32_t count;      /* number of entries */
} LexiconResults;

ZELSE_API int32_t zelSE_get_main_RAM_message_count(void);
/* Newest stored ingestion date, or "0000000000000"; free() it. NULL when not
 * initialised or when the index cannot be read. */
ZELSE_API char *zelSE_main_RAM_index_get_last_message_timestamp(void);
ZELSE_API char *zelSE_main_RAM_index_get_last_message_timestamp_with_query(const char *query);
ZELSE_API char *zelSE_get_last_message_timestamp(const char *path);
/* Fills out with the terms of field that begin with prefix (compared byte for
 * byte, not analysed), ascending; 0 (an unknown field gives no terms), -1 for
 * a NULL argument, -666, -668. Release the chain with zelSE_freeLexiconResults. */
ZELSE_API int32_t zelSE_getLexicons(LexiconResults *out, const char *prefix, const char *field);
ZELSE_API void zelSE_freeLexiconResults(LexiconEntry *head);

/* ---- Compression of the stored rendering -------------------------------- */

/* Dictionaries built from a whole file (compression at level 3); NULL when the
 * file cannot be read, is empty, or zstd refuses it. */
ZELSE_API struct ZSTD_CDict_s *zelSE_create_zstd_comp_dictionary(const char *path);
ZELSE_API struct ZSTD_DDict_s *zelSE_create_zstd_decomp_dictionary(const char *path);
/* Compresses text with its terminating NUL into one frame stored through out
 * (free() it); returns the frame size, 0 on failure (out then untouched; NULL
 * stored for a NULL text). The frame records its content size and a checksum
 * of its content. */
ZELSE_API size_t zelSE_compressData(const char *text, unsigned char **out,
                                    const struct ZSTD_CDict_s *cdict);
/* The NUL-terminated text of a frame, or NULL; free() it. NULL also for a
 * frame whose header claims more content than its blocks can hold, and for
 * one whose content checksum fails (read under another dictionary). */
ZELSE_API char *zelSE_decompressData(const void *data, size_t size,
                                     const struct ZSTD_DDict_s *ddict);

/* ---- Encryption, Base64 and random bytes ------------------------------- */

/* count random bytes (free() them); NULL when count is negative or the random
 * generator fails. */
ZELSE_API unsigned char *zelSE_create_random_bytes(int32_t count);
/* Decodes one line of standard Base64, "=" padding optional; stores a new
 * buffer through out (free() it) even when nothing decodes; returns the
 * number of bytes decoded. A text with anything else in it (white space and
 * line breaks included) decodes to nothing: 0. Keys are taken the same way. */
ZELSE_API int32_t zelSE_base64_decode(const char *text, unsigned char **out);
/* One-line Base64 text of count bytes (free() it), or NULL. */
ZELSE_API char *zelSE_base64_encode(const unsigned char *bytes, int32_t count);
/* Container = SHA-256(key) | 16-byte IV | 16-byte GCM tag | ciphertext.
 * Encrypting returns the container size, decrypting the plaintext length.
 * Decrypting writes the plain file where opening plain_path for writing
 * would (through a symbolic link, to the file it names), keeps an existing
 * file's permission bits, and leaves the file untouched unless the container
 * authenticates. */
ZELSE_API int32_t _zelSE_file_encrypt(const char *plain_path, const char *container_path,
                                      const char *key_text);
ZELSE_API int32_t _zelSE_file_decrypt(const char *container_path, const char *plain_path,
                                      const char *key_text);
ZELSE_API int32_t zelSE_encrypt_bytes_to_file(const void *bytes, uint64_t count,
                                              const char *container_path, const char *key_text);
ZELSE_API int32_t zelSE_decrypt_file_to_ram_file(zelSE_RAMFileHandle *file_handle,
                                                 const char *container_path, const char *key_text);

/* ---- Encrypted index trees --------------------------------------------- */

/* Writes the main in-memory index under path/mainindex (path and its parents
 * are created). The new tree is written beside the old one, synced, swapped in
 * and path synced before the old tree is removed: after a failure, a crash or
 * a power cut, path/mainindex holds the previous tree or the new one, whole.
 * Returns 0, a container code (-5: a folder or file cannot be made), or
 * ZEL_SE_ERR_INDEX_FAILED. path/mainindex that is not a folder (a file, or a
 * link, even to a folder) gives -5 and is left as it is. */
ZELSE_API int32_t zelSE_serialize_main_index_to_encrypted_folders(const char *path,
                                                                  const char *key_text);
/* Loads a tree root (path/mainindex) as the main in-memory index. A tree
 * whose files are an index Apache Lucy 0.6 wrote is imported (every live
 * message, stored fields as they were) and left as it is on disk; the next
 * save writes this library's format. */
ZELSE_API int32_t zelSE_deserialize_main_index_from_encrypted_folders(const char *root,
                                                                     const char *key_text);
/* As the loader, refusing a tree older than the host's anchor: a tree whose
 * generation (see below) is below min_generation answers
 * ZEL_SE_ERR_TREE_ROLLED_BACK and the main index stays as it was. Keep the
 * generation a save wrote beside the key (the platform's keychain) and pass
 * it here: a tree put back from an earlier save is then refused. */
ZELSE_API int32_t zelSE_deserialize_main_index_from_encrypted_folders_since(const char *root,
                                                                           const char *key_text,
                                                                           int64_t min_generation);
/* The generation of the tree at root: every save writes, beside the
 * containers, a manifest binding each of them to its path and to that save
 * and numbering the save one above the tree it replaced (1 for a first
 * save), so the number after a save is the generation it wrote. 0 for a tree
 * without a manifest (saved by an earlier version, or converted); negative
 * codes as the loader (-105, -2, -8 ...). Reads the manifest only. */
ZELSE_API int64_t zelSE_encrypted_tree_generation(const char *root, const char *key_text);
/* As the loader: 0; -105 no such folder; -2 key mismatch, only when no
 * container of the tree was made under this key (also for a key text that
 * is no key at all: a line break at its end, white space, not Base64, not
 * 32 bytes; the last error then says which); -8 a damaged container
 * (its key digest included, when other containers match the key) and, for a
 * tree with a manifest, a file missing, added, moved, of another size or
 * from another save, or the manifest removed (the last error says which);
 * -1 to -12 otherwise as for a container; -666; -668 not an index (for the
 * folder a save was given, the last error says "this folder holds a tree:
 * load <path>/mainindex"). */
ZELSE_API int32_t zelSE_validate_encrypted_index_healthy(const char *root, const char *key_text);
/* Salvage: loads into the main in-memory index (replacing it, as a load
 * does) every message of the tree at root whose stored bytes still
 * authenticate under the key, whatever else is damaged or missing (the
 * manifest, files, chunks of a file, a file cut short); nothing that does
 * not authenticate is used. A tree that loads whole is loaded as it is. The
 * loaders above never salvage: they refuse a damaged tree. Answers a JSON
 * text that the host frees with free():
 *   {"recovered": messages loaded,
 *    "lost": live messages of the tree not recovered, or null when that
 *    cannot be told,
 *    "lostDates": [first, last] ingestion dates (as stored) of the lost
 *    messages, or null when nothing was lost or they cannot be told,
 *    "damaged": [{"file": path in the tree or a segment, "what": ...}, ...]}
 * so that the host can fetch the lost messages again. A message deleted
 * before the save stays deleted, unless the tree's record of deletions is
 * itself lost: "damaged" then says that deleted messages may be back.
 * NULL only when nothing could be read (the key does not match any file of
 * the tree, no tree at root, nothing authenticates, not initialised);
 * zelSE_last_error() then says why and the main index is left as it was. */
ZELSE_API char *zelSE_salvage_main_index_from_encrypted_folders(const char *root,
                                                              const char *key_text);
/* mode 1 encrypts every file of source into target, any other mode decrypts. */
ZELSE_API int32_t zelSE_crypto_FS_index(const char *source, const char *target,
                                        const char *key_text, int32_t mode);

/* ---- Describing and exporting whole indexes ----------------------------- */

/* Both read the index at path without changing it or the library's RAM
 * indexes: with key_text NULL, an on-disk index folder (this library's, or
 * one Apache Lucy 0.6 wrote, read through a converted copy); otherwise the
 * root folder of an encrypted tree (path/mainindex of
 * zelSE_serialize_main_index_to_encrypted_folders), read under that key. */

/* A JSON text (free() it) describing the index:
 *   {"kind": "index" | "encrypted tree", "format": "zelse" | "lucy",
 *    "generation": a tree's, as zelSE_encrypted_tree_generation (0 without
 *    a manifest; absent for an on-disk index),
 *    "messages": live messages, "deleted": deleted ones not yet merged away,
 *    "oldest", "newest": ingestion dates (13 digits) or null when no message
 *    has one, "segments": [{"name", "messages", "deleted"}, ...],
 *    "components": {name: bytes, ...} (the parts packed in the segments,
 *    summed over segments, plus "metadata" and "deletions"), "bytes": their
 *    sum, "disk_bytes": the files under path}. For an index Lucy wrote, the
 *    segments and components are those of the converted copy.
 * NULL when not initialised, for a NULL path, a path that is not a folder,
 * a folder holding no readable index, or a tree that does not load (wrong
 * key, damaged container); zelSE_last_error() then says why and names the
 * file concerned. */
ZELSE_API char *zelSE_describe_index(const char *path, const char *key_text);
/* Calls line once per live message, in the order they are stored, with the
 * message as one line of JSON (no line break) of the shape the ingestion
 * entry points take: the stored fields under the keys ingestion reads, in
 * one fixed order whatever index they come from
 * (attachment names as "attachmentNames", "entities" and "attachments" as
 * the JSON values given at ingestion, "renderingBlob" decompressed text);
 * the fields ingestion derives from others (filetype, hasfiles) are left
 * out. Indexing every line again gives the same stored messages. The text
 * is valid during the call only. A non-zero answer of line stops the export.
 * 0 every message given; 1 line stopped it; -1 path or line NULL; -105 not a
 * folder; a container code (-2 key mismatch, -8 damaged, ...) for a tree
 * that does not load; -666; -668 no readable index, or a stored rendering
 * that does not decompress (messages before it were given). */
ZELSE_API int32_t zelSE_export_messages(const char *path, const char *key_text,
                                        int32_t (*line)(const char *json, void *context),
                                        void *context);

/* ---- File-system helpers ----------------------------------------------- */

/* Creates a folder and its parents: 0 (a folder it could not make is not
 * reported: test with _zel_se_checkdir); -101 for NULL or a path over 255
 * bytes (one trailing "/" aside), which is refused whole: nothing is made. */
ZELSE_API int32_t _zel_se_mkdir(const char *path);
ZELSE_API int32_t _zel_se_checkdir(const char *path);
ZELSE_API int32_t _zel_se_is_folder_empty(const char *path);
/* Removes a relative folder two levels deep (its files, its sub-folders' files,
 * those sub-folders, itself). Symbolic links inside are removed as links,
 * never followed; a link given as path is followed. */
ZELSE_API int32_t _zel_se_rmdir(const char *path);
ZELSE_API int32_t _zel_se_create_file(const char *path, const void *data, size_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELSE_H_ */
