/* A host built against the install tree only: the header, the library and
 * either the pkg-config file or the CMake package. Run with an empty
 * environment, it must find the library by itself. */
#include <stdio.h>
#include <string.h>

#include <zelse.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: host DICTIONARY\n");
    return 2;
  }
  if (strcmp(zelSE_version(), ZELSE_VERSION_STRING) != 0) {
    fprintf(stderr, "loaded library %s, header %s\n", zelSE_version(), ZELSE_VERSION_STRING);
    return 1;
  }
  if (zelSE_init(argv[1]) != 0) {
    fprintf(stderr, "init: %s\n", zelSE_last_error() ? zelSE_last_error() : "failed");
    return 1;
  }
  int ok = zelSE_index_main_RAM("[{\"messageId\":\"m1\",\"ingestionDate\":\"1733900000000\",\"text\":\"hi\"}]") == 0 &&
           zelSE_get_main_RAM_message_count() == 1;
  zelSE_destroy();
  if (!ok) {
    fprintf(stderr, "indexing through the installed library failed\n");
    return 1;
  }
  printf("host runs with libzelse %s\n", zelSE_version());
  return 0;
}
