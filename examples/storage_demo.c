/* A small host program over libzelse's storage side: attachment words, the
 * compressed rendering with a zstd dictionary, and an encrypted container
 * written and read back under a fresh random key (and refused under another).
 *
 * usage: storage_demo <dictionary> <work folder> */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelse.h"

/* Returns 1 so that main can hand it straight back as the exit status; a usage error therefore
   also exits with 1. */
static int fail(const char *what) {
  fprintf(stderr, "storage_demo: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) return fail("usage: storage_demo <dictionary> <work folder>");
  const char *dictionary = argv[1];
  const char *folder = argv[2];

  char *words = _zelSE_get_attachment_types("Q3_report-final.PDF/photo.JPG/deck.key/notes");
  printf("attachment words: \"%s\"\n", words ? words : "(null)");
  free(words);

  struct ZSTD_CDict_s *cdict = zelSE_create_zstd_comp_dictionary(dictionary);
  struct ZSTD_DDict_s *ddict = zelSE_create_zstd_decomp_dictionary(dictionary);
  if (!cdict || !ddict) return fail("cannot build the dictionaries");
  const char *rendering = "<div class=\"msg\"><span class=\"from\">User ann</span><p>meeting moved to tomorrow, thanks</p></div>";
  unsigned char *frame = NULL;
  /* The frame is allocated by the call and its size is returned, and that size is what the
     decompression below must be given. */
  size_t frame_size = zelSE_compressData(rendering, &frame, cdict);
  char *back = zelSE_decompressData(frame, frame_size, ddict);
  /* The printed source size counts the terminating NUL, one more than the visible characters. */
  printf("rendering: %zu bytes -> %zu compressed, round trip %s\n", strlen(rendering) + 1,
         frame_size, back && strcmp(back, rendering) == 0 ? "ok" : "FAILED");
  free(frame);
  free(back);

  /* Both checks must pass: the make call must return 0 and the check must report the folder as a
     directory with 1. */
  if (_zel_se_mkdir(folder) != 0 || _zel_se_checkdir(folder) != 1) return fail("cannot make the work folder");
  unsigned char *key = zelSE_create_random_bytes(32);
  unsigned char *other = zelSE_create_random_bytes(32);
  char *key_text = zelSE_base64_encode(key, 32);
  char *other_text = zelSE_base64_encode(other, 32);
  char container[600], plain[600];
  snprintf(container, sizeof container, "%s/message.enc", folder);
  snprintf(plain, sizeof plain, "%s/message.txt", folder);
  /* The result is the number of bytes written, which the final test expects to be the plaintext
     length plus 64. */
  int32_t written = zelSE_encrypt_bytes_to_file(rendering, strlen(rendering), container, key_text);
  int32_t read_back = _zelSE_file_decrypt(container, plain, key_text);
  /* This decrypts into the same plain path as the call above, but under the second random key; the
     final test expects -2 here. */
  int32_t wrong = _zelSE_file_decrypt(container, plain, other_text);
  printf("container: %d bytes written, %d bytes decrypted with the key, %d with another key\n",
         written, read_back, wrong);

  free(key);
  free(other);
  free(key_text);
  free(other_text);
  /* Exit 0 needs three things: the container is exactly 64 bytes longer than the rendering, the
     right key gives back the rendering's length, and the other key gives -2. */
  return written == (int32_t)strlen(rendering) + 64 && read_back == (int32_t)strlen(rendering) &&
                 wrong == -2
             ? 0
             : 1;
}
