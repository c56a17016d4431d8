/* An example host of libzelse: initialises the library with a compression
 * dictionary, indexes a JSON batch of messages into the main in-memory index,
 * runs a few searches, and saves the main index as an encrypted tree under a
 * fresh random key, which it writes (Base64, owner-only file) for the caller
 * to hand to vaultcheck.
 *
 *   demo_host <dictionary> <messages.json> <vault folder P> <key file>
 *
 * The tree lands in P/mainindex. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zelse.h"

static char *read_all(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *text = size >= 0 ? malloc((size_t)size + 1) : NULL;
  if (text) {
    size_t got = fread(text, 1, (size_t)size, f);
    text[got] = '\0';
  }
  fclose(f);
  return text;
}

/* Why the last call failed, as the library tells it. */
static const char *why(void) {
  const char *text = zelSE_last_error();
  return text ? text : "no reason given";
}

static void show_search(const char *query, int sort_order) {
  char *result = zelSE_RAM_index_search(query, "0000000000000", "9999999999999", 0, 2, sort_order);
  printf("--- search \"%s\" (sort %d):\n%s\n", query ? query : "(all)", sort_order, result ? result : "(null)");
  zelSE_free_results(result);
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: demo_host <dictionary> <messages.json> <vault folder> <key file>\n");
    return 2;
  }
  if (zelSE_init(argv[1]) != 0) {
    fprintf(stderr, "demo_host: %s\n", why());
    return 1;
  }
  char *json = read_all(argv[2]);
  const int32_t indexed = zelSE_index_main_RAM(json);
  free(json);
  printf("indexed batch: %d; messages in the main index: %d\n", indexed, zelSE_get_main_RAM_message_count());

  show_search("meeting", 0);
  show_search("filetype:image OR filename:final", 1);
  show_search("cafe", 2);

  LexiconResults terms = {0};
  zelSE_getLexicons(&terms, "re", "text");
  printf("--- terms of \"text\" starting with \"re\":");
  for (LexiconEntry *e = terms.head; e; e = e->next) printf(" %s", e->term);
  printf("\n");
  zelSE_freeLexiconResults(terms.head);

  unsigned char *raw = zelSE_create_random_bytes(32);
  char *key = zelSE_base64_encode(raw, 32);
  memset(raw, 0, 32);
  free(raw);
  const int32_t saved = zelSE_serialize_main_index_to_encrypted_folders(argv[3], key);
  printf("--- saved the main index as an encrypted tree in %s/mainindex: %d\n", argv[3], saved);
  if (saved != 0) fprintf(stderr, "demo_host: %s\n", why());
  int key_written = 0;
  int fd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    key_written = write(fd, key, strlen(key)) == (ssize_t)strlen(key);
    close(fd);
  }
  memset(key, 0, strlen(key));
  free(key);
  zelSE_destroy();
  return indexed == 0 && saved == 0 && key_written ? 0 : 1;
}
