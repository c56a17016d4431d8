/* The public header as a C host sees it: compiles as C11 and links. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelse.h"

int main(void) {
  char *words = _zelSE_get_attachment_types("a.docx/b.png");
  int ok = words != NULL && strcmp(words, "docx document png image") == 0;
  free(words);
  unsigned char *bytes = zelSE_create_random_bytes(32);
  char *text = zelSE_base64_encode(bytes, 32);
  ok = ok && text != NULL && strlen(text) == 44;
  free(bytes);
  free(text);
  ok = ok && _zel_se_checkdir(NULL) == -101;
  const char *why = zelSE_last_error();
  ok = ok && why != NULL && strncmp(why, "_zel_se_checkdir: ", 18) == 0;
  ok = ok && zelSE_isLibraryInitialized() == 0 && zelSE_last_error() == NULL;
  /* The loaded library is the one this header describes. */
  char built[32];
  snprintf(built, sizeof built, "%d.%d.%d", ZELSE_VERSION_MAJOR, ZELSE_VERSION_MINOR, ZELSE_VERSION_PATCH);
  ok = ok && strcmp(zelSE_version(), ZELSE_VERSION_STRING) == 0 && strcmp(built, ZELSE_VERSION_STRING) == 0;
  if (!ok) fprintf(stderr, "C host check failed\n");
  return ok ? 0 : 1;
}
