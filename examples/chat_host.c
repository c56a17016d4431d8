/* An example host of libzelse, as a chat client would use it:
 *   - live messages go into the realtime index as they arrive;
 *   - now and then they move to the main index (through an on-disk index);
 *   - a search is read page by page until "more" is 0;
 *   - messages are deleted by query;
 *   - the main index is saved as an encrypted tree and loaded back.
 *
 *   chat_host <dictionary> <work folder>
 *
 * The work folder is made if missing; the host leaves its encrypted tree in
 * <work folder>/vault/mainindex. Exits 0 when every step gave what it should. */
#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelse.h"

#define LOWEST "0000000000000"
#define HIGHEST "9999999999999"

static int failed(const char *step) {
  const char *why = zelSE_last_error();
  fprintf(stderr, "chat_host: %s: %s\n", step, why ? why : "failed");
  return 0;
}

/* A batch of live messages. Dates are numbers of milliseconds, as a
 * JavaScript host would give them; strings of 13 digits work the same. */
static char *live_batch(int count, long long first_date) {
  cJSON *batch = cJSON_CreateArray();
  for (int i = 0; i < count; ++i) {
    char id[32], text[64];
    snprintf(id, sizeof id, "live-%d", i);
    snprintf(text, sizeof text, i % 2 ? "lunch on friday? (%d)" : "build %d is green", i);
    cJSON *m = cJSON_CreateObject();
    cJSON_AddStringToObject(m, "messageId", id);
    cJSON_AddStringToObject(m, "threadId", "team");
    cJSON_AddStringToObject(m, "senderId", i % 3 ? "ada" : "bot");
    cJSON_AddNumberToObject(m, "ingestionDate", (double)(first_date + i));
    cJSON_AddStringToObject(m, "text", text);
    cJSON_AddStringToObject(m, "renderingBlob", text);
    cJSON_AddItemToArray(batch, m);
  }
  char *json = cJSON_PrintUnformatted(batch);
  cJSON_Delete(batch);
  return json;
}

/* Reads every page of a search, oldest first; returns the number of messages
 * seen, or -1. "more" says whether "total" exceeds this page's "returned",
 * whatever the offset, so the last page is the one that reaches "total". */
static int read_all_pages(const char *query, int page_size) {
  int seen = 0;
  for (int offset = 0, total = 1; offset < total; offset += page_size) {
    char *page = zelSE_RAM_index_search(query, LOWEST, HIGHEST, offset, page_size, 2);
    cJSON *doc = page ? cJSON_Parse(page) : NULL;
    zelSE_free_results(page);
    if (doc == NULL) return -1;
    const cJSON *messages = cJSON_GetObjectItem(doc, "messages");
    total = cJSON_GetObjectItem(doc, "total")->valueint;
    printf("  page at %2d (total %d, more %d):", offset, total, cJSON_GetObjectItem(doc, "more")->valueint);
    for (const cJSON *m = messages ? messages->child : NULL; m; m = m->next, ++seen)
      printf(" %s", cJSON_GetObjectItem(m, "messageId")->valuestring);
    printf("\n");
    cJSON_Delete(doc);
  }
  return seen;
}

static int total_of(const char *query) {
  char *page = zelSE_RAM_index_search(query, LOWEST, HIGHEST, 0, 0, 0);
  cJSON *doc = page ? cJSON_Parse(page) : NULL;
  zelSE_free_results(page);
  const int total = doc ? cJSON_GetObjectItem(doc, "total")->valueint : -1;
  cJSON_Delete(doc);
  return total;
}

/* A search box: the user has typed `typed`; every word must match, the last
 * one also as the beginning of a word. Prints the count and the first
 * message with where its words matched; returns the total, or -1. */
static int search_box(const char *typed) {
  cJSON *request = cJSON_CreateObject();
  cJSON_AddStringToObject(request, "text", typed);
  cJSON_AddStringToObject(request, "sort", "oldest");
  cJSON_AddNumberToObject(request, "limit", 1);
  cJSON_AddBoolToObject(request, "highlight", 1);
  char *text = cJSON_PrintUnformatted(request);
  cJSON_Delete(request);
  char *answer = zelSE_search_request(text);
  cJSON_free(text);
  cJSON *doc = answer ? cJSON_Parse(answer) : NULL;
  zelSE_free_results(answer);
  if (doc == NULL) return -1;
  const cJSON *error = cJSON_GetObjectItem(doc, "error");
  if (error != NULL) {
    printf("  \"%s\": %s\n", typed, cJSON_GetObjectItem(error, "message")->valuestring);
    cJSON_Delete(doc);
    return -1;
  }
  const int total = cJSON_GetObjectItem(doc, "total")->valueint;
  const cJSON *first = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "messages"), 0);
  char *marks = first ? cJSON_PrintUnformatted(cJSON_GetObjectItem(first, "highlights")) : NULL;
  printf("  \"%s\": %d, first \"%s\" marked %s\n", typed, total,
         first ? cJSON_GetObjectItem(first, "text")->valuestring : "", marks ? marks : "-");
  cJSON_free(marks);
  cJSON_Delete(doc);
  return total;
}

static int run(const char *work) {
  char path[512];
  printf("libzelse %s\n", zelSE_version());

  char *json = live_batch(24, 1733900000000LL);
  const int32_t indexed = zelSE_index_realtime_RAM(json);
  cJSON_free(json);
  if (indexed != 0) return failed("index live messages");
  /* Search covers both indexes; counting covers the main index only. */
  printf("realtime: %d matches for \"lunch\", %d messages counted in main\n", total_of("lunch"),
         zelSE_get_main_RAM_message_count());

  /* Realtime to main: copy out to an on-disk index, add that to main (one
   * optimise for the lot), empty realtime, remove the on-disk copy. */
  snprintf(path, sizeof path, "%s/realtime-move", work);
  if (zelSE_realtime_RAM_index_to_FS_index(path) != 0) return failed("copy realtime to disk");
  if (zelSE_main_FS_index_to_RAM_index(path) != 0) return failed("add it to main");
  if (zelSE_clear_realtime_RAM_index() != 0) return failed("empty realtime");
  if (zelSE_remove_folder(path) != 0) return failed("remove the copy");
  printf("main now: %d messages\n", zelSE_get_main_RAM_message_count());
  if (zelSE_get_main_RAM_message_count() != 24) return 0;

  printf("\"lunch\", five at a time:\n");
  if (read_all_pages("lunch", 5) != 12) return 0;
  printf("as the user types:\n");
  if (search_box("lunch fr") != 12 || search_box("lunch fr ") != 0) return 0;

  if (zelSE_delete_messages_from_RAM_index("senderId:bot", LOWEST, HIGHEST) != 0) return failed("delete");
  printf("after deleting the bot's messages: %d\n", zelSE_get_main_RAM_message_count());
  if (zelSE_get_main_RAM_message_count() != 16) return 0;

  /* A fresh key, Base64; a real host keeps it in the system's keychain. */
  unsigned char *raw = zelSE_create_random_bytes(32);
  char *key = raw ? zelSE_base64_encode(raw, 32) : NULL;
  if (raw) memset(raw, 0, 32);
  free(raw);
  if (key == NULL) return failed("make a key");
  snprintf(path, sizeof path, "%s/vault", work);
  int ok = zelSE_serialize_main_index_to_encrypted_folders(path, key) == 0 || failed("save");
  /* Load wants the tree itself: <folder>/mainindex. */
  snprintf(path, sizeof path, "%s/vault/mainindex", work);
  ok = ok && (zelSE_clear_main_RAM_index() == 0 || failed("clear main"));
  ok = ok && (zelSE_deserialize_main_index_from_encrypted_folders(path, key) == 0 || failed("load"));
  memset(key, 0, strlen(key));
  free(key);
  if (!ok) return 0;
  printf("loaded back from %s: %d messages, %d for \"green\"\n", path, zelSE_get_main_RAM_message_count(),
         total_of("green"));
  return zelSE_get_main_RAM_message_count() == 16 && total_of("green") == 8;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: chat_host <dictionary> <work folder>\n");
    return 2;
  }
  if (zelSE_init(argv[1]) != 0) {
    failed("init");
    return 1;
  }
  const int ok = zelSE_ensure_folder_exists(argv[2]) == 0 && run(argv[2]);
  zelSE_destroy();
  if (!ok) fprintf(stderr, "chat_host: a step did not give what it should\n");
  return ok ? 0 : 1;
}
