/* vaultcheck: checks an encrypted index tree with a key and prints a one-line
 * JSON verdict; the exit status repeats it.
 *
 *   vaultcheck [--min-generation N] <index_folder> <B64_index_encryption_key> <compression_dictionary_path>
 *
 * With --min-generation, a tree older than generation N (a rollback to an
 * earlier save, see zelSE_encrypted_tree_generation) gets the
 * CORRUPTED_INDEX line and an exit status of its own (the low 8 bits of
 * ZEL_SE_ERR_TREE_ROLLED_BACK: 99).
 *
 * The key may be given as "-": it is then read from standard input (one
 * line), so that it never shows in the process list. Arguments that do not
 * fit their buffers (folder and dictionary 511 bytes, key 127) are refused
 * with the CORRUPTED_INDEX line rather than cut.
 *
 * Standard output holds the verdict line only; why a check failed (the
 * library's last-error text) goes to standard error. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelse.h"

#define FOLDER_SIZE 512
#define KEY_SIZE 128
#define DICTIONARY_SIZE 512

/* Exit status of a refused argument (an unusable path or key). */
#define REFUSED_ARGUMENT (-101)

static void showUsage(void) {
  printf("Usage: vaultcheck2.exe <index_folder> <B64_index_encryption_key> <compression_dictionary_path>");
}

static void corrupted(void) { printf("{\"status\":\"ERROR\", \"message\":\"CORRUPTED_INDEX\"}"); }

/* Copies `argument` into `buffer` with its terminator; 0 when it does not fit. */
static int copy_argument(char *buffer, size_t size, const char *argument) {
  if (strlen(argument) >= size) return 0;
  strncpy(buffer, argument, size);
  return 1;
}

static void wipe(char *buffer, size_t size) {
  volatile char *p = buffer;
  while (size--) *p++ = 0;
}

/* One line of standard input without its line end ("\n" or "\r\n") into
 * `buffer`; 0 when the key on it does not fit with its terminator. The line
 * is read into a buffer with room for the line end as well, so that the
 * longest key that fits is taken as it is from the command line. */
static int read_key(char *buffer, size_t size) {
  char line[KEY_SIZE + 2];
  buffer[0] = '\0';
  if (fgets(line, (int)sizeof line, stdin) == NULL) return 1;
  size_t n = strlen(line);
  const int ended = n > 0 && line[n - 1] == '\n';
  const int goes_on = !ended && getc(stdin) != EOF; /* the line is longer than `line` */
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  const int fits = !goes_on && n < size;
  if (fits) memcpy(buffer, line, n + 1);
  wipe(line, sizeof line);
  return fits;
}

/* The generation given to --min-generation: a whole number from 0 to 2^63 - 1. */
static int parse_generation(const char *text, int64_t *out) {
  if (text == NULL || *text < '0' || *text > '9') return 0;
  char *end = NULL;
  errno = 0;
  const long long n = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 0) return 0;
  *out = (int64_t)n;
  return 1;
}

int main(int argc, char **argv) {
  char folder[FOLDER_SIZE];
  char key[KEY_SIZE];
  char dictionary[DICTIONARY_SIZE];
  int64_t min_generation = -1; /* none asked for */

  if (argc >= 2 && strcmp(argv[1], "--min-generation") == 0) {
    if (argc < 3 || !parse_generation(argv[2], &min_generation)) {
      puts("--min-generation needs a whole number");
      showUsage();
      return 1;
    }
    argc -= 2;
    argv += 2;
  }

  if (argc < 2) {
    puts("folder argument is missing");
    showUsage();
    return 1;
  }
  if (argc < 3) {
    printf("Base64 encoded index encryption key is not provided");
    showUsage();
    return 1;
  }
  if (argc < 4) {
    puts("Compression dictionary path is not entered");
    showUsage();
    return 1;
  }
  int fits = copy_argument(folder, sizeof folder, argv[1]);
  if (strcmp(argv[2], "-") == 0) fits = read_key(key, sizeof key) && fits;
  else fits = copy_argument(key, sizeof key, argv[2]) && fits;
  fits = copy_argument(dictionary, sizeof dictionary, argv[3]) && fits;
  if (!fits) {
    wipe(key, sizeof key);
    corrupted();
    return REFUSED_ARGUMENT;
  }

  /* Why a check failed goes to standard error, for a person reading along
   * (a key that is no key, the folder a save was given, the file that is
   * damaged); the verdict line on standard output stays as the host reads it. */
  if (zelSE_init(dictionary) != 0 && zelSE_last_error() != NULL) fprintf(stderr, "vaultcheck: %s\n", zelSE_last_error());
  const int32_t result = min_generation >= 0
                             ? zelSE_deserialize_main_index_from_encrypted_folders_since(folder, key, min_generation)
                             : zelSE_validate_encrypted_index_healthy(folder, key);
  wipe(key, sizeof key);
  if (result != 0 && zelSE_last_error() != NULL) fprintf(stderr, "vaultcheck: %s\n", zelSE_last_error());
  if (result == 0) {
    printf("{\"status\":\"OK\", \"total\":%d}", zelSE_get_main_RAM_message_count());
  } else if (result == -2) {
    printf("{\"status\":\"ERROR\", \"message\":\"KEY_MISMATCH\"}");
  } else {
    corrupted();
  }
  zelSE_destroy();
  return result == 0 ? 0 : result;
}
