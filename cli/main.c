/* zelse: the command-line companion of the library, for host developers and
 * support. A host of the library like vaultcheck: it calls the C entry
 * points of zelse.h only.
 *
 *   zelse info PATH          zelse search PATH [WORDS...]
 *   zelse terms PATH FIELD [PREFIX]   zelse count PATH [QUERY...]
 *   zelse export PATH [--out FILE]    zelse import JSONL PATH
 *   zelse check PATH                  zelse salvage TREE OUT
 *
 * PATH is an on-disk index folder or an encrypted tree (a folder holding
 * mainindex/, or that mainindex folder itself). The key of a tree is read
 * from standard input or from --key-file, never from the command line, and
 * is wiped once the library has it. Exit statuses: see usage_text and the
 * host guide.
 *
 * The compression dictionary is needed only where a stored rendering is
 * read or written (export, import, check, search --json); the others run
 * without one, the library then started on a stand-in that no rendering
 * was compressed with. */
#define _POSIX_C_SOURCE 200809L
#include <cjson/cJSON.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "zelse.h"

/* Exit statuses besides those of a failing entry point (its code modulo 256,
 * as vaultcheck answers: 254 key mismatch, 151 no such folder, 100 not an
 * index, 102 no dictionary, 248 a damaged container). */
enum {
  EXIT_OK = 0,
  EXIT_ARGUMENTS = 1,   /* bad arguments: one line on standard error */
  EXIT_FILE = 3,        /* a file named on the command line cannot be read or written, or a bad JSONL line */
  EXIT_EXISTS = 4,      /* import, salvage: the target already exists */
  EXIT_LOST = 5,        /* salvage: made, but messages were lost (or how many cannot be told) */
  EXIT_INTERRUPTED = 130 /* Ctrl-C (or SIGTERM): stopped cleanly */
};

static const char *usage_text =
    "Usage: zelse COMMAND PATH [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  info PATH                 what PATH holds: kind, a tree's generation, messages, oldest and\n"
    "                            newest date, segments, bytes per component (--json: as the\n"
    "                            library gives it)\n"
    "  search PATH [WORDS...]    search; a table of date, thread, sender and text (matched\n"
    "                            words marked on a terminal); options:\n"
    "      --prefix last|all|none  --sort relevance|newest|oldest  --limit N  --offset N\n"
    "      --thread ID  --sender ID  --after DATE  --before DATE  --highlight\n"
    "      (DATE: milliseconds, ISO 8601 with an offset or Z, or YYYY-MM-DD alone, which\n"
    "      means the start of that day in UTC; --after includes it, --before excludes it)\n"
    "      --query (WORDS are the query language)  --request JSON (a whole request)\n"
    "      --json (the answer as the library gives it)\n"
    "  terms PATH FIELD [PREFIX] the terms of FIELD starting with PREFIX, one a line\n"
    "  count PATH [QUERY...]     the number of messages matching QUERY (query language, its words\n"
    "                            taken as one text as search takes them; all without);\n"
    "                            as in every search, messages without an ingestion date are not counted\n"
    "  export PATH [--out FILE]  every message as a line of JSON (renderings decompressed)\n"
    "  import JSONL PATH         index such lines into a new index at PATH (--encrypted: a new\n"
    "                            encrypted tree; --batch N messages per batch, default 10000)\n"
    "  check PATH                vaultcheck's verdict, plus which file is damaged and why\n"
    "                            (--min-generation N: a tree older than generation N is refused);\n"
    "                            for a damaged tree, what salvage would recover\n"
    "  salvage TREE OUT          every message of a damaged tree whose stored bytes still\n"
    "                            authenticate, into a new tree at OUT under the same key (--index:\n"
    "                            a new on-disk index, not encrypted); the report (JSON) on\n"
    "                            standard error; exit status 5 when messages were lost\n"
    "\n"
    "Options of every command:\n"
    "  --key-file FILE   the Base64 key of an encrypted tree (first line); without it the key\n"
    "                    is read from standard input. Never give a key on the command line.\n"
    "  --dict FILE       the compression dictionary (default: share/zelse/rendering.dict of the\n"
    "                    install or of the build tree); needed by export, import, check and\n"
    "                    search --json only, which read or write stored renderings\n"
    "  --quiet           no progress display (export, import)\n"
    "  --help            this text (zelse COMMAND --help: the same)\n"
    "  --version         the version of zelse and of the library it runs with\n"
    "\n"
    "Exit status: 0 success; 1 bad arguments; 3 a file cannot be read or written, or a JSONL\n"
    "line is not a JSON object; 4 the import or salvage target exists; 5 salvage lost messages;\n"
    "130 interrupted; otherwise the\n"
    "failing library code modulo 256, as vaultcheck answers: 254 wrong key, 248 damaged file,\n"
    "151 no such folder, 100 not an index (or not readable), 102 no dictionary, 99 a tree older\n"
    "than --min-generation.\n";

/* ---- Options ------------------------------------------------------------ */

struct options {
  const char *command;
  const char *args[8]; /* positional arguments after the command */
  int nargs;
  const char *words[256]; /* search words */
  int nwords;
  const char *key_file, *dict, *out, *request;
  const char *prefix, *sort, *limit, *offset, *thread, *sender, *after, *before, *min_generation;
  int highlight, query, json, quiet, encrypted, index, help, version;
  long batch;
};

static void say(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  fputs("zelse: ", stderr);
  vfprintf(stderr, format, ap);
  fputc('\n', stderr);
  va_end(ap);
}

static volatile sig_atomic_t interrupted = 0;
static void on_signal(int sig) {
  (void)sig;
  interrupted = 1;
}

/* From here on Ctrl-C (and SIGTERM) only sets `interrupted`, which the long
 * commands check between messages or batches to stop cleanly; calls into
 * the library are restarted, not failed, when the signal comes. */
static void catch_interrupts(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
}

/* Parses argv into `o`; 0, or EXIT_ARGUMENTS after saying why. */
static int parse_options(int argc, char **argv, struct options *o) {
  memset(o, 0, sizeof *o);
  o->batch = 10000;
  struct {
    const char *name;
    const char **value;
  } valued[] = {{"--key-file", &o->key_file}, {"--dict", &o->dict},     {"--out", &o->out},
                {"--request", &o->request},   {"--prefix", &o->prefix}, {"--sort", &o->sort},
                {"--limit", &o->limit},       {"--offset", &o->offset}, {"--thread", &o->thread},
                {"--sender", &o->sender},     {"--after", &o->after},   {"--before", &o->before},
                {"--min-generation", &o->min_generation}};
  struct {
    const char *name;
    int *flag;
  } flags[] = {{"--highlight", &o->highlight}, {"--query", &o->query},         {"--json", &o->json},
               {"--quiet", &o->quiet},         {"--encrypted", &o->encrypted}, {"--help", &o->help},
               {"--index", &o->index},
               {"-h", &o->help},               {"--version", &o->version}};
  int only_words = 0;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (!only_words && strcmp(a, "--") == 0) {
      only_words = 1;
      continue;
    }
    if (!only_words && a[0] == '-' && a[1] != '\0') {
      int known = 0;
      for (size_t k = 0; k < sizeof valued / sizeof valued[0] && !known; ++k) {
        if (strcmp(a, valued[k].name) != 0) continue;
        if (i + 1 >= argc) {
          say("%s needs a value", a);
          return EXIT_ARGUMENTS;
        }
        *valued[k].value = argv[++i];
        known = 1;
      }
      for (size_t k = 0; k < sizeof flags / sizeof flags[0] && !known; ++k) {
        if (strcmp(a, flags[k].name) == 0) *flags[k].flag = known = 1;
      }
      if (!known && strcmp(a, "--batch") == 0) {
        char *end = NULL;
        o->batch = i + 1 < argc ? strtol(argv[++i], &end, 10) : 0;
        if (end == NULL || *end != '\0' || o->batch < 1 || o->batch > 1000000) {
          say("--batch needs a number from 1 to 1000000");
          return EXIT_ARGUMENTS;
        }
        known = 1;
      }
      if (!known) {
        say("unknown option %s (see zelse --help)", a);
        return EXIT_ARGUMENTS;
      }
      continue;
    }
    if (o->command == NULL) o->command = a;
    else if ((strcmp(o->command, "search") == 0 || strcmp(o->command, "count") == 0) && o->nargs >= 1) {
      if (o->nwords >= (int)(sizeof o->words / sizeof o->words[0])) {
        say("too many words");
        return EXIT_ARGUMENTS;
      }
      o->words[o->nwords++] = a;
    } else if (o->nargs < (int)(sizeof o->args / sizeof o->args[0])) o->args[o->nargs++] = a;
    else {
      say("too many arguments");
      return EXIT_ARGUMENTS;
    }
  }
  return 0;
}

/* ---- Paths, key and dictionary ------------------------------------------ */

static int is_folder(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static char *joined(const char *a, const char *b) {
  const size_t n = strlen(a) + strlen(b) + 2;
  char *p = malloc(n);
  if (p != NULL) snprintf(p, n, "%s/%s", a, b);
  return p;
}

/* What PATH is: 1 an encrypted tree (its root, the mainindex folder, in
 * *root), 0 an on-disk index or anything else (the library tells). A folder
 * is taken as a tree's root when its snapshot files are not plain JSON. */
static int tree_root(const char *path, char **root) {
  char *inner = joined(path, "mainindex");
  if (inner != NULL && is_folder(inner)) {
    *root = inner;
    return 1;
  }
  free(inner);
  *root = NULL;
  DIR *dir = opendir(path);
  if (dir == NULL) return 0;
  int encrypted = 0;
  for (struct dirent *e; (e = readdir(dir)) != NULL;) {
    if (strncmp(e->d_name, "snapshot_", 9) != 0) continue;
    char *file = joined(path, e->d_name);
    FILE *f = file ? fopen(file, "rb") : NULL;
    const int first = f ? fgetc(f) : EOF;
    if (f) fclose(f);
    free(file);
    encrypted = first != EOF && first != '{';
    break;
  }
  closedir(dir);
  if (encrypted) *root = strdup(path);
  return encrypted && *root != NULL;
}

static void wipe(char *buffer, size_t size) {
  volatile char *p = buffer;
  while (size--) *p++ = 0;
}

/* The first line of `f` without its line end into `key` (size bytes); 0
 * when there is none or it does not fit. */
static int read_key_line(FILE *f, char *key, size_t size) {
  key[0] = '\0';
  if (fgets(key, (int)size, f) == NULL) return 0;
  size_t n = strlen(key);
  const int ended = n > 0 && key[n - 1] == '\n';
  while (n > 0 && (key[n - 1] == '\n' || key[n - 1] == '\r')) key[--n] = '\0';
  if (!ended && n == size - 1) {
    int c = fgetc(f);
    if (c != EOF && c != '\n' && c != '\r') {
      wipe(key, size);
      return 0;
    }
  }
  return n > 0;
}

#define KEY_SIZE 256

/* What keeps `key` from being a tree's key (32 bytes of Base64 on one line),
 * or NULL. The library would take such a key as a wrong one and read the
 * whole tree to say so; refusing it first says what is wrong with it. */
static const char *key_problem(const char *key) {
  const size_t n = strlen(key);
  if (n == 0) return "it is empty";
  if (key[0] == ' ' || key[0] == '\t') return "it starts with white space";
  if (key[n - 1] == ' ' || key[n - 1] == '\t') return "it ends with white space";
  if (strpbrk(key, " \t\r\n\v\f") != NULL) return "it holds white space";
  unsigned char *bytes = NULL;
  const int32_t got = zelSE_base64_decode(key, &bytes);
  if (bytes != NULL) {
    wipe((char *)bytes, (3 * n) / 4 > 0 ? (3 * n) / 4 : 1);
    free(bytes);
  }
  if (got <= 0) return "it is not Base64";
  if (got != 32) return "it is Base64 of another length than 32 bytes";
  return NULL;
}

/* The key of a tree into `key`: from --key-file, else standard input (not
 * echoed on a terminal). 0, or an exit status after saying why (never
 * showing the key). */
static int read_key(const struct options *o, char *key) {
  if (o->key_file != NULL) {
    FILE *f = fopen(o->key_file, "r");
    if (f == NULL) {
      say("cannot read the key file %s: %s", o->key_file, strerror(errno));
      return EXIT_FILE;
    }
    const int ok = read_key_line(f, key, KEY_SIZE);
    fclose(f);
    if (!ok) {
      say("the key file %s holds no key on its first line (or one too long)", o->key_file);
      return EXIT_ARGUMENTS;
    }
    const char *problem = key_problem(key);
    if (problem != NULL) {
      wipe(key, KEY_SIZE);
      say("the key in %s is not 32 bytes of Base64: %s", o->key_file, problem);
      return EXIT_ARGUMENTS;
    }
    return 0;
  }
  struct termios saved;
  const int tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    fputs("key: ", stderr);
  }
  const int ok = read_key_line(stdin, key, KEY_SIZE);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
  }
  if (!ok) {
    say("an encrypted tree needs its key on standard input or in --key-file");
    return EXIT_ARGUMENTS;
  }
  const char *problem = key_problem(key);
  if (problem != NULL) {
    wipe(key, KEY_SIZE);
    say("the key on standard input is not 32 bytes of Base64: %s", problem);
    return EXIT_ARGUMENTS;
  }
  return 0;
}

/* Whether the command reads or writes stored renderings, which only the
 * dictionary they were compressed with turns back into text. */
static int needs_dictionary(const struct options *o) {
  return strcmp(o->command, "export") == 0 || strcmp(o->command, "import") == 0 ||
         strcmp(o->command, "check") == 0 || (strcmp(o->command, "search") == 0 && o->json);
}

/* Starts the library on a stand-in dictionary: a few bytes of a file made
 * for the call and removed after it (the library reads the file once, in
 * zelSE_init). No rendering was compressed with it, so none is read back
 * as text; the commands that run on it read none. */
static int start_without_dictionary(void) {
  const char *tmp = getenv("TMPDIR");
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/zelse-dict-XXXXXX", tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  static const char stand_in[] = "zelse stand-in dictionary: no stored rendering is read or written with it";
  const int wrote = write(fd, stand_in, sizeof stand_in) == (ssize_t)sizeof stand_in;
  close(fd);
  const int32_t r = wrote ? zelSE_init(path) : -1;
  unlink(path);
  return r;
}

/* --dict, or share/zelse/rendering.dict beside the program: of the install
 * (bin/../share) or of the build tree, where the build puts a copy at the
 * same place. Without one, the commands that read no rendering still run. */
static int start_library(const struct options *o) {
  char buffer[PATH_MAX + 64];
  const char *dict = o->dict;
  if (dict == NULL) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      char *slash = strrchr(exe, '/');
      if (slash != NULL) *slash = '\0';
      snprintf(buffer, sizeof buffer, "%s/../share/zelse/rendering.dict", exe);
      if (access(buffer, R_OK) == 0) dict = buffer;
    }
  }
  if (dict == NULL && !needs_dictionary(o)) {
    if (start_without_dictionary() == 0) return 0;
    say("cannot start the library: %s", zelSE_last_error() ? zelSE_last_error() : "no temporary file");
    return (uint8_t)ZEL_SE_ERR_NOT_INITIALIZED;
  }
  if (dict == NULL) {
    say("no compression dictionary: %s reads or writes stored renderings: give one with --dict", o->command);
    return (uint8_t)ZEL_SE_ERR_NOT_INITIALIZED;
  }
  if (zelSE_init(dict) != 0) {
    const char *why = zelSE_last_error();
    say("cannot load the dictionary %s%s%s", dict, why ? ": " : "", why ? why : "");
    return (uint8_t)ZEL_SE_ERR_NOT_INITIALIZED;
  }
  return 0;
}

/* The exit status of a failed entry point, after saying why. */
static int failed(const char *what, int32_t code) {
  const char *why = zelSE_last_error();
  if (code == -2 && why == NULL) why = "key mismatch";
  say("%s: %s", what, why ? why : "failed");
  return (uint8_t)code;
}

/* The index a command works on: `path` as given, `root` for a tree (with
 * its key in `key`, NULL otherwise). */
struct target {
  const char *path;
  char *root;
  char key[KEY_SIZE];
  int has_key;
};

static int open_target(const struct options *o, const char *path, struct target *t) {
  memset(t, 0, sizeof *t);
  t->path = path;
  if (!is_folder(path)) {
    say("%s: no such folder", path);
    return (uint8_t)-105;
  }
  if (tree_root(path, &t->root)) {
    const int r = read_key(o, t->key);
    if (r != 0) return r;
    t->has_key = 1;
  }
  return start_library(o);
}

static void close_target(struct target *t) {
  wipe(t->key, sizeof t->key);
  free(t->root);
  t->root = NULL;
}

static const char *where(const struct target *t) { return t->root ? t->root : t->path; }
static const char *key_of(const struct target *t) { return t->has_key ? t->key : NULL; }

/* Loads a tree as the main RAM index, or an on-disk index into it. */
static int load_into_ram(const struct target *t) {
  const int32_t r = t->root ? zelSE_deserialize_main_index_from_encrypted_folders(t->root, t->key)
                            : zelSE_main_FS_index_to_RAM_index(t->path);
  return r == 0 ? 0 : failed(t->path, r);
}

/* ---- Progress ------------------------------------------------------------ */

struct progress {
  int shown;
  double start, last;
  long long done;
};

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void progress_start(struct progress *p, const struct options *o) {
  p->shown = !o->quiet && isatty(STDERR_FILENO);
  p->start = p->last = now();
  p->done = 0;
}

/* Shows messages done, rate and time left (`fraction` of the work done, <0
 * unknown) at most five times a second, or now when `final`. */
static void progress_show(struct progress *p, double fraction, int final) {
  if (!p->shown) return;
  const double t = now();
  if (!final && t - p->last < 0.2) return;
  p->last = t;
  const double elapsed = t - p->start;
  const double rate = elapsed > 0 ? p->done / elapsed : 0;
  fprintf(stderr, "\r\033[K%lld messages, %.0f/s", p->done, rate);
  if (fraction > 0 && fraction < 1 && !final) {
    const long left = (long)(elapsed / fraction - elapsed);
    fprintf(stderr, ", %ld:%02ld left", left / 60, left % 60);
  }
  if (final) fputc('\n', stderr);
  fflush(stderr);
}

/* ---- Commands ------------------------------------------------------------ */

static void print_date(const char *ms_text) {
  if (ms_text == NULL) {
    fputs("-", stdout);
    return;
  }
  const time_t s = (time_t)(strtoll(ms_text, NULL, 10) / 1000);
  struct tm tm;
  char text[32];
  if (gmtime_r(&s, &tm) != NULL && strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) > 0)
    fputs(text, stdout);
  else
    fputs(ms_text, stdout);
}

static int32_t stop_at_first(const char *json, void *context) {
  (void)json;
  (void)context;
  return 1;
}

static int cmd_info(const struct options *o) {
  if (o->nargs != 1) {
    say("info takes one PATH");
    return EXIT_ARGUMENTS;
  }
  struct target t;
  int r = open_target(o, o->args[0], &t);
  if (r == 0) {
    char *text = zelSE_describe_index(where(&t), key_of(&t));
    if (text == NULL) {
      say("%s: nothing usable: %s", t.path, zelSE_last_error() ? zelSE_last_error() : "no index");
      /* The description says why in text only; the export's first step
       * opens the index the same way and answers the code. */
      const int32_t code = zelSE_export_messages(where(&t), key_of(&t), stop_at_first, NULL);
      r = (uint8_t)(code < 0 ? code : ZEL_SE_ERR_INDEX_FAILED);
    } else if (o->json) {
      puts(text);
    } else {
      cJSON *d = cJSON_Parse(text);
      const cJSON *segments = cJSON_GetObjectItem(d, "segments");
      printf("path:        %s\n", t.path);
      printf("kind:        %s (%s format)\n", cJSON_GetStringValue(cJSON_GetObjectItem(d, "kind")),
             cJSON_GetStringValue(cJSON_GetObjectItem(d, "format")));
      printf("messages:    %.0f (deleted, not yet merged away: %.0f)\n",
             cJSON_GetNumberValue(cJSON_GetObjectItem(d, "messages")),
             cJSON_GetNumberValue(cJSON_GetObjectItem(d, "deleted")));
      const char *dates[2] = {"oldest", "newest"};
      for (int i = 0; i < 2; ++i) {
        const char *ms = cJSON_GetStringValue(cJSON_GetObjectItem(d, dates[i]));
        printf("%s:      ", dates[i]);
        print_date(ms);
        printf(ms ? " UTC (%s)\n" : "\n", ms);
      }
      const cJSON *generation = cJSON_GetObjectItem(d, "generation");
      if (cJSON_GetNumberValue(generation) > 0) printf("generation:  %.0f\n", cJSON_GetNumberValue(generation));
      else if (generation != NULL) printf("generation:  none (saved without a manifest)\n");
      printf("segments:    %d\n", cJSON_GetArraySize(segments));
      const cJSON *s;
      cJSON_ArrayForEach(s, segments) {
        printf("  %-12s %.0f messages, %.0f deleted\n", cJSON_GetStringValue(cJSON_GetObjectItem(s, "name")),
               cJSON_GetNumberValue(cJSON_GetObjectItem(s, "messages")),
               cJSON_GetNumberValue(cJSON_GetObjectItem(s, "deleted")));
      }
      printf("bytes:       %.0f (on disk: %.0f)\n", cJSON_GetNumberValue(cJSON_GetObjectItem(d, "bytes")),
             cJSON_GetNumberValue(cJSON_GetObjectItem(d, "disk_bytes")));
      const cJSON *c;
      cJSON_ArrayForEach(c, cJSON_GetObjectItem(d, "components")) printf("  %-12s %.0f\n", c->string, c->valuedouble);
      cJSON_Delete(d);
    }
    free(text);
  }
  close_target(&t);
  zelSE_destroy();
  return r;
}

/* Runs `request` (which this adds "indexes" to) on the target; the answer
 * (free with zelSE_free_results) or NULL after setting *status. */
static char *run_request(const struct target *t, cJSON *request, int *status) {
  cJSON_DeleteItemFromObject(request, "indexes");
  if (t->root != NULL) {
    if ((*status = load_into_ram(t)) != 0) return NULL;
    cJSON_AddStringToObject(request, "indexes", "ram");
  } else {
    cJSON *paths = cJSON_AddArrayToObject(request, "indexes");
    cJSON_AddItemToArray(paths, cJSON_CreateString(t->path));
  }
  char *text = cJSON_PrintUnformatted(request);
  char *answer = text ? zelSE_search_request(text) : NULL;
  free(text);
  if (answer == NULL) {
    *status = failed("search", ZEL_SE_ERR_INDEX_FAILED);
    return NULL;
  }
  cJSON *parsed = cJSON_Parse(answer);
  const cJSON *error = cJSON_GetObjectItem(parsed, "error");
  if (error != NULL) {
    const int code = (int)cJSON_GetNumberValue(cJSON_GetObjectItem(error, "code"));
    const char *message = cJSON_GetStringValue(cJSON_GetObjectItem(error, "message"));
    /* "indexes" is this program's member, not the user's: an index that
     * does not open is about the PATH given. */
    static const char indexes[] = "\"indexes\": ";
    if (message != NULL && strncmp(message, indexes, sizeof indexes - 1) == 0) {
      message += sizeof indexes - 1;
      say("%s: %s", t->path, message);
    } else {
      say("%s", message ? message : "the search failed");
    }
    /* A request the arguments made wrong is a bad argument. */
    *status = code == -1 || code == -2 ? EXIT_ARGUMENTS : (uint8_t)code;
    zelSE_free_results(answer);
    answer = NULL;
  }
  cJSON_Delete(parsed);
  return answer;
}

/* `text` (or "-") in a column `width` bytes wide, cut before a character
 * that does not fit whole. */
static void print_cell(const char *text, size_t width) {
  if (text == NULL) text = "-";
  size_t n = strlen(text);
  if (n > width) {
    n = width;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  }
  for (size_t i = 0; i < n; ++i) putchar(text[i] == '\n' || text[i] == '\t' ? ' ' : text[i]);
  for (size_t i = n; i < width + 2; ++i) putchar(' ');
}

/* One line of message text with the highlighted byte ranges in bold when
 * `marks` (an array of [start, end]) is given. */
static void print_text(const char *text, const cJSON *marks) {
  const size_t n = strlen(text);
  size_t at = 0;
  const cJSON *m;
  cJSON_ArrayForEach(m, marks) {
    const double a = cJSON_GetNumberValue(cJSON_GetArrayItem(m, 0)), b = cJSON_GetNumberValue(cJSON_GetArrayItem(m, 1));
    if (!(a >= at && b >= a && b <= n)) continue;
    for (; at < (size_t)a; ++at) putchar(text[at] == '\n' || text[at] == '\t' ? ' ' : text[at]);
    fputs("\033[1;31m", stdout);
    for (; at < (size_t)b; ++at) putchar(text[at] == '\n' || text[at] == '\t' ? ' ' : text[at]);
    fputs("\033[0m", stdout);
  }
  for (; at < n; ++at) putchar(text[at] == '\n' || text[at] == '\t' ? ' ' : text[at]);
}

/* The words of search and count as one text, one space between them (free
 * it); NULL without memory. */
static char *joined_words(const struct options *o) {
  size_t n = 1;
  for (int i = 0; i < o->nwords; ++i) n += strlen(o->words[i]) + 1;
  char *text = calloc(n, 1);
  for (int i = 0; text && i < o->nwords; ++i) {
    if (i > 0) strcat(text, " ");
    strcat(text, o->words[i]);
  }
  return text;
}

/* A date of --after or --before as the request takes it: a date alone
 * (YYYY-MM-DD) becomes the start of that day in UTC, in `buffer`; anything
 * else goes as it is, for the library to take or refuse. */
static const char *date_bound(const char *text, char *buffer, size_t size) {
  if (text == NULL || strlen(text) != 10 || text[4] != '-' || text[7] != '-') return text;
  for (int i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return text;
  snprintf(buffer, size, "%sT00:00:00Z", text);
  return buffer;
}

static int cmd_search(const struct options *o) {
  if (o->nargs != 1) {
    say("search takes one PATH, then the words");
    return EXIT_ARGUMENTS;
  }
  cJSON *request = NULL;
  if (o->request != NULL) {
    request = cJSON_Parse(o->request);
    if (!cJSON_IsObject(request)) {
      say("--request is not a JSON object");
      cJSON_Delete(request);
      return EXIT_ARGUMENTS;
    }
  } else {
    request = cJSON_CreateObject();
  }
  if (o->nwords > 0) {
    char *text = joined_words(o);
    cJSON_DeleteItemFromObject(request, "text");
    cJSON_AddStringToObject(request, "text", text ? text : "");
    free(text);
  }
  char after[32], before[32];
  const struct {
    const char *member, *value;
  } strings[] = {{"prefix", o->prefix},
                 {"sort", o->sort},
                 {"threadId", o->thread},
                 {"senderId", o->sender},
                 {"after", date_bound(o->after, after, sizeof after)},
                 {"before", date_bound(o->before, before, sizeof before)}};
  for (size_t i = 0; i < sizeof strings / sizeof strings[0]; ++i) {
    if (strings[i].value == NULL) continue;
    cJSON_DeleteItemFromObject(request, strings[i].member);
    cJSON_AddStringToObject(request, strings[i].member, strings[i].value);
  }
  const struct {
    const char *member, *value;
  } numbers[] = {{"limit", o->limit}, {"offset", o->offset}};
  for (size_t i = 0; i < 2; ++i) {
    if (numbers[i].value == NULL) continue;
    char *end = NULL;
    const double v = strtod(numbers[i].value, &end);
    if (end == numbers[i].value || *end != '\0') {
      say("--%s needs a number", numbers[i].member);
      cJSON_Delete(request);
      return EXIT_ARGUMENTS;
    }
    cJSON_DeleteItemFromObject(request, numbers[i].member);
    cJSON_AddNumberToObject(request, numbers[i].member, v);
  }
  if (o->query) {
    cJSON_DeleteItemFromObject(request, "syntax");
    cJSON_AddStringToObject(request, "syntax", "query");
  }
  const int marks = !o->json && isatty(STDOUT_FILENO);
  if ((o->highlight || marks) && !cJSON_GetObjectItem(request, "highlight")) cJSON_AddTrueToObject(request, "highlight");

  struct target t;
  int r = open_target(o, o->args[0], &t);
  char *answer = r == 0 ? run_request(&t, request, &r) : NULL;
  if (answer != NULL && o->json) {
    puts(answer);
  } else if (answer != NULL) {
    cJSON *a = cJSON_Parse(answer);
    const cJSON *m;
    printf("%-19s  %-14s  %-16s  %s\n", "date (UTC)", "thread", "sender", "text");
    cJSON_ArrayForEach(m, cJSON_GetObjectItem(a, "messages")) {
      const char *sender = cJSON_GetStringValue(cJSON_GetObjectItem(m, "senderName"));
      if (sender == NULL) sender = cJSON_GetStringValue(cJSON_GetObjectItem(m, "senderId"));
      const char *thread = cJSON_GetStringValue(cJSON_GetObjectItem(m, "threadId"));
      const char *text = cJSON_GetStringValue(cJSON_GetObjectItem(m, "text"));
      const char *date = cJSON_GetStringValue(cJSON_GetObjectItem(m, "ingestionDate"));
      if (date != NULL) print_date(date);
      else fputs("-", stdout);
      printf("%*s  ", date != NULL ? 0 : 18, "");
      print_cell(thread, 14);
      print_cell(sender, 16);
      const cJSON *highlights = cJSON_GetObjectItem(cJSON_GetObjectItem(m, "highlights"), "text");
      print_text(text ? text : "", marks ? highlights : NULL);
      putchar('\n');
    }
    printf("%.0f of %.0f matches\n", cJSON_GetNumberValue(cJSON_GetObjectItem(a, "returned")),
           cJSON_GetNumberValue(cJSON_GetObjectItem(a, "total")));
    cJSON_Delete(a);
  }
  if (answer != NULL) zelSE_free_results(answer);
  cJSON_Delete(request);
  close_target(&t);
  zelSE_destroy();
  return r;
}

static int cmd_count(const struct options *o) {
  if (o->nargs != 1) {
    say("count takes one PATH, then the query");
    return EXIT_ARGUMENTS;
  }
  cJSON *request = cJSON_CreateObject();
  cJSON_AddNumberToObject(request, "limit", 0);
  char *text = joined_words(o);
  if (text != NULL && text[0] != '\0') {
    cJSON_AddStringToObject(request, "syntax", "query");
    cJSON_AddStringToObject(request, "text", text);
  }
  free(text);
  struct target t;
  int r = open_target(o, o->args[0], &t);
  char *answer = r == 0 ? run_request(&t, request, &r) : NULL;
  if (answer != NULL) {
    cJSON *a = cJSON_Parse(answer);
    printf("%.0f\n", cJSON_GetNumberValue(cJSON_GetObjectItem(a, "total")));
    cJSON_Delete(a);
    zelSE_free_results(answer);
  }
  cJSON_Delete(request);
  close_target(&t);
  zelSE_destroy();
  return r;
}

static int cmd_terms(const struct options *o) {
  if (o->nargs < 2 || o->nargs > 3) {
    say("terms takes PATH, FIELD and an optional PREFIX");
    return EXIT_ARGUMENTS;
  }
  struct target t;
  int r = open_target(o, o->args[0], &t);
  if (r == 0) r = load_into_ram(&t);
  if (r == 0) {
    LexiconResults terms = {NULL, 0};
    const int32_t got = zelSE_getLexicons(&terms, o->nargs == 3 ? o->args[2] : "", o->args[1]);
    if (got != 0) r = failed("terms", got);
    for (const LexiconEntry *e = terms.head; e != NULL; e = e->next) puts(e->term);
    zelSE_freeLexiconResults(terms.head);
  }
  close_target(&t);
  zelSE_destroy();
  return r;
}

/* The status of a failed describe/export/validate, from its code. */
static int check_verdict(const struct target *t, int32_t code, long long messages) {
  if (code == 0) {
    printf("{\"status\":\"OK\", \"total\":%lld}\n", messages);
    return 0;
  }
  printf(code == -2 ? "{\"status\":\"ERROR\", \"message\":\"KEY_MISMATCH\"}\n"
                    : "{\"status\":\"ERROR\", \"message\":\"CORRUPTED_INDEX\"}\n");
  return failed(t->path, code);
}

/* After a damaged tree's verdict: what salvage would recover from it. */
static void say_salvage(const struct target *t) {
  char *report = zelSE_salvage_main_index_from_encrypted_folders(t->root, t->key);
  cJSON *d = report ? cJSON_Parse(report) : NULL;
  if (d != NULL) {
    const cJSON *lost = cJSON_GetObjectItem(d, "lost");
    char lost_text[32] = "an unknown number of";
    if (cJSON_IsNumber(lost)) snprintf(lost_text, sizeof lost_text, "%.0f", lost->valuedouble);
    say("salvage would recover %.0f messages (%s lost): zelse salvage %s OUT",
        cJSON_GetNumberValue(cJSON_GetObjectItem(d, "recovered")), lost_text, t->path);
  }
  cJSON_Delete(d);
  free(report);
}

static int32_t count_line(const char *json, void *context) {
  (void)json;
  ++*(long long *)context;
  return interrupted ? 1 : 0;
}

static int cmd_check(const struct options *o) {
  if (o->nargs != 1) {
    say("check takes one PATH");
    return EXIT_ARGUMENTS;
  }
  struct target t;
  int r = open_target(o, o->args[0], &t);
  catch_interrupts();
  if (r == 0) {
    long long messages = 0;
    int32_t code;
    if (t.root != NULL) {
      if (o->min_generation != NULL) {
        /* As vaultcheck --min-generation: a tree older than N is refused. */
        char *end = NULL;
        errno = 0;
        const long long n = strtoll(o->min_generation, &end, 10);
        if (o->min_generation[0] < '0' || o->min_generation[0] > '9' || *end != '\0' || errno != 0) {
          say("--min-generation needs a whole number");
          close_target(&t);
          zelSE_destroy();
          return EXIT_ARGUMENTS;
        }
        code = zelSE_deserialize_main_index_from_encrypted_folders_since(t.root, t.key, (int64_t)n);
      } else {
        code = zelSE_validate_encrypted_index_healthy(t.root, t.key);
      }
      if (code == 0) messages = zelSE_get_main_RAM_message_count();
      /* Reading every stored message finds damage the load does not. */
      if (code == 0) {
        long long read = 0;
        code = zelSE_export_messages(t.root, t.key, count_line, &read);
      }
    } else {
      long long read = 0;
      code = zelSE_export_messages(t.path, NULL, count_line, &read);
      /* The total as vaultcheck counts a tree's: the messages with a date. */
      if (code == 0) code = zelSE_main_FS_index_to_RAM_index(t.path);
      if (code == 0) messages = zelSE_get_main_RAM_message_count();
    }
    if (code == 1) r = EXIT_INTERRUPTED;
    else r = check_verdict(&t, code, messages);
    if (t.root != NULL && code == -8) say_salvage(&t);
  }
  close_target(&t);
  zelSE_destroy();
  return r;
}

/* ---- export ------------------------------------------------------------- */

struct export_state {
  FILE *out;
  struct progress progress;
  double total;
  int write_failed;
};

static int32_t export_line(const char *json, void *context) {
  struct export_state *s = context;
  if (fputs(json, s->out) == EOF || fputc('\n', s->out) == EOF) {
    s->write_failed = 1;
    return 1;
  }
  ++s->progress.done;
  progress_show(&s->progress, s->total > 0 ? s->progress.done / s->total : -1, 0);
  return interrupted ? 1 : 0;
}

static int cmd_export(const struct options *o) {
  if (o->nargs != 1) {
    say("export takes one PATH (and --out FILE)");
    return EXIT_ARGUMENTS;
  }
  struct target t;
  int r = open_target(o, o->args[0], &t);
  catch_interrupts(); /* after the key prompt, which Ctrl-C ends */
  struct export_state s = {stdout, {0, 0, 0, 0}, 0, 0};
  char *partial = NULL;
  if (r == 0 && o->out != NULL) {
    /* Written beside FILE and renamed when complete: an interrupted export
     * leaves no FILE that looks whole. */
    const size_t n = strlen(o->out) + 32;
    partial = malloc(n);
    if (partial != NULL) snprintf(partial, n, "%s.partial-%ld", o->out, (long)getpid());
    s.out = partial ? fopen(partial, "w") : NULL;
    if (s.out == NULL) {
      say("cannot write %s: %s", o->out, strerror(errno));
      r = EXIT_FILE;
    }
  }
  if (r == 0) {
    progress_start(&s.progress, o);
    /* Messages on the terminal: no progress line among them. */
    if (o->out == NULL && isatty(STDOUT_FILENO)) s.progress.shown = 0;
    if (s.progress.shown) {
      char *text = zelSE_describe_index(where(&t), key_of(&t));
      cJSON *d = text ? cJSON_Parse(text) : NULL;
      s.total = cJSON_GetNumberValue(cJSON_GetObjectItem(d, "messages"));
      cJSON_Delete(d);
      free(text);
    }
    const int32_t code = zelSE_export_messages(where(&t), key_of(&t), export_line, &s);
    if (fflush(s.out) != 0) s.write_failed = 1;
    progress_show(&s.progress, 1, 1);
    if (s.write_failed) {
      say("cannot write %s: %s", o->out ? o->out : "standard output", strerror(errno));
      r = EXIT_FILE;
    } else if (code == 1) {
      say("interrupted after %lld messages", s.progress.done);
      r = EXIT_INTERRUPTED;
    } else if (code != 0) {
      r = failed(t.path, code);
    }
  }
  if (partial != NULL) {
    if (s.out != NULL && fclose(s.out) != 0 && r == 0) {
      say("cannot write %s: %s", o->out, strerror(errno));
      r = EXIT_FILE;
    }
    if (r == 0 && rename(partial, o->out) != 0) {
      say("cannot write %s: %s", o->out, strerror(errno));
      r = EXIT_FILE;
    }
    if (r != 0) unlink(partial);
    free(partial);
  }
  close_target(&t);
  zelSE_destroy();
  return r;
}

/* ---- import ------------------------------------------------------------- */

/* A growing text: the JSON array of one batch. */
struct batch {
  char *text;
  size_t size, capacity;
  long count;
};

static int batch_add(struct batch *b, const char *line, size_t n) {
  if (b->size + n + 3 > b->capacity) {
    size_t c = b->capacity ? b->capacity : 1 << 20;
    while (b->size + n + 3 > c) c *= 2;
    char *p = realloc(b->text, c);
    if (p == NULL) return 0;
    b->text = p;
    b->capacity = c;
  }
  b->text[b->size++] = b->count == 0 ? '[' : ',';
  memcpy(b->text + b->size, line, n);
  b->size += n;
  ++b->count;
  return 1;
}

/* Indexes the batch into the folder being built; 0 or an exit status. */
static int batch_flush(struct batch *b, const char *building, int encrypted) {
  if (b->count == 0) return 0;
  b->text[b->size] = ']';
  b->text[b->size + 1] = '\0';
  const int32_t r = encrypted ? zelSE_index_main_RAM(b->text) : zelSE_index_realtime(building, b->text);
  b->size = 0;
  b->count = 0;
  return r == 0 ? 0 : failed("import", r);
}

static int cmd_import(const struct options *o) {
  if (o->nargs != 2) {
    say("import takes JSONL and PATH");
    return EXIT_ARGUMENTS;
  }
  const char *jsonl = o->args[0], *path = o->args[1];
  struct stat st;
  if (lstat(path, &st) == 0) {
    say("%s exists: import makes a new index only", path);
    return EXIT_EXISTS;
  }
  FILE *in = strcmp(jsonl, "-") == 0 ? stdin : fopen(jsonl, "r");
  if (in == NULL) {
    say("cannot read %s: %s", jsonl, strerror(errno));
    return EXIT_FILE;
  }
  if (in == stdin && o->encrypted && o->key_file == NULL) {
    say("with the messages on standard input, give the key with --key-file");
    return EXIT_ARGUMENTS;
  }
  double in_size = 0;
  if (in != stdin && fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) in_size = (double)st.st_size;

  struct target t;
  memset(&t, 0, sizeof t);
  int r = 0;
  if (o->encrypted) {
    r = read_key(o, t.key);
    t.has_key = r == 0;
  }
  if (r == 0) r = start_library(o);
  /* From before the folder is made: Ctrl-C once it exists must not leave
   * it behind. */
  catch_interrupts();
  /* Built in a sibling folder and renamed into place when complete. */
  const size_t n = strlen(path) + 48;
  char *building = malloc(n);
  if (building != NULL) snprintf(building, n, "%s.zelse-import-%ld", path, (long)getpid());
  if (r == 0 && (building == NULL || zelSE_ensure_folder_exists(building) != 0)) {
    say("cannot make %s", building ? building : path);
    r = EXIT_FILE;
  }
  if (r == 0 && !o->encrypted) {
    const int32_t made = zelSE_ensure_index_exists(building);
    if (made != 0) r = failed(path, made);
  }
  if (r == 0 && o->encrypted) zelSE_clear_main_RAM_index();

  struct batch b = {NULL, 0, 0, 0};
  struct progress p;
  progress_start(&p, o);
  char *line = NULL;
  size_t line_capacity = 0;
  long long line_number = 0;
  double bytes_read = 0;
  ssize_t got;
  while (r == 0 && !interrupted && (got = getline(&line, &line_capacity, in)) != -1) {
    ++line_number;
    bytes_read += (double)got;
    size_t len = (size_t)got;
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
    if (len == 0) continue;
    cJSON *parsed = cJSON_ParseWithLength(line, len);
    const int object = cJSON_IsObject(parsed);
    cJSON_Delete(parsed);
    if (!object) {
      say("%s, line %lld: not a JSON object", jsonl, line_number);
      r = EXIT_FILE;
      break;
    }
    if (!batch_add(&b, line, len)) {
      say("out of memory");
      r = EXIT_FILE;
      break;
    }
    if (b.count >= o->batch) {
      const long count = b.count;
      r = batch_flush(&b, building, o->encrypted);
      p.done += count;
      progress_show(&p, in_size > 0 ? bytes_read / in_size : -1, 0);
    }
  }
  if (r == 0 && ferror(in)) {
    say("cannot read %s: %s", jsonl, strerror(errno));
    r = EXIT_FILE;
  }
  if (r == 0 && !interrupted) {
    p.done += b.count;
    r = batch_flush(&b, building, o->encrypted);
  }
  if (r == 0 && !interrupted && o->encrypted) {
    const int32_t saved = zelSE_serialize_main_index_to_encrypted_folders(building, t.key);
    if (saved != 0) r = failed(path, saved);
  }
  progress_show(&p, 1, 1);
  if (r == 0 && interrupted) {
    say("interrupted: nothing was made at %s", path);
    r = EXIT_INTERRUPTED;
  }
  if (r == 0 && rename(building, path) != 0) {
    say("cannot move the new index to %s: %s", path, strerror(errno));
    r = EXIT_FILE;
  }
  if (r != 0 && building != NULL) zelSE_remove_folder(building);
  if (r == 0 && !o->quiet && isatty(STDERR_FILENO)) fprintf(stderr, "%lld messages in %s\n", p.done, path);
  free(line);
  free(b.text);
  free(building);
  if (in != stdin) fclose(in);
  close_target(&t);
  zelSE_destroy();
  return r;
}

/* ---- salvage ------------------------------------------------------------ */

static int cmd_salvage(const struct options *o) {
  if (o->nargs != 2) {
    say("salvage takes TREE and OUT");
    return EXIT_ARGUMENTS;
  }
  const char *out = o->args[1];
  struct stat st;
  if (lstat(out, &st) == 0) {
    say("%s exists: salvage makes a new tree or index only", out);
    return EXIT_EXISTS;
  }
  struct target t;
  int r = open_target(o, o->args[0], &t);
  if (r == 0 && t.root == NULL) {
    say("%s: not an encrypted tree", o->args[0]);
    r = EXIT_ARGUMENTS;
  }
  catch_interrupts();
  char *report = NULL;
  if (r == 0) {
    report = zelSE_salvage_main_index_from_encrypted_folders(t.root, t.key);
    if (report == NULL) {
      /* The code behind NULL, which the last error ends with: a key that
       * matches nothing (-2), no folder (-105), or nothing authenticates. */
      const char *why = zelSE_last_error();
      const char *open = why ? strrchr(why, '(') : NULL;
      const long code = open ? strtol(open + 1, NULL, 10) : -8;
      say("%s: %s", t.path, why ? why : "nothing could be read");
      r = (uint8_t)(code < 0 ? code : -8);
    }
  }
  /* Written beside OUT and renamed into place when complete. */
  const size_t n = strlen(out) + 48;
  char *building = malloc(n);
  if (building != NULL) snprintf(building, n, "%s.zelse-salvage-%ld", out, (long)getpid());
  if (r == 0 && building == NULL) {
    say("out of memory");
    r = EXIT_FILE;
  }
  if (r == 0) {
    const int32_t saved = o->index ? zelSE_main_RAM_index_to_FS_index(building)
                                   : zelSE_serialize_main_index_to_encrypted_folders(building, t.key);
    if (saved != 0) r = failed(out, saved);
  }
  if (r == 0 && interrupted) {
    say("interrupted: nothing was made at %s", out);
    r = EXIT_INTERRUPTED;
  }
  if (r == 0 && rename(building, out) != 0) {
    say("cannot move the salvaged index to %s: %s", out, strerror(errno));
    r = EXIT_FILE;
  }
  if (r != 0 && building != NULL) zelSE_remove_folder(building);
  if (report != NULL) {
    fprintf(stderr, "%s\n", report);
    cJSON *d = cJSON_Parse(report);
    const cJSON *lost = cJSON_GetObjectItem(d, "lost");
    if (r == 0 && (!cJSON_IsNumber(lost) || lost->valuedouble != 0)) r = EXIT_LOST;
    cJSON_Delete(d);
  }
  free(report);
  free(building);
  close_target(&t);
  zelSE_destroy();
  return r;
}

int main(int argc, char **argv) {
  struct options o;
  int r = parse_options(argc, argv, &o);
  if (r != 0) return r;
  if (o.version || (o.command != NULL && strcmp(o.command, "version") == 0)) {
    printf("zelse %s (libzelse %s)\n", ZELSE_VERSION_STRING, zelSE_version());
    return EXIT_OK;
  }
  if (o.help || o.command == NULL || strcmp(o.command, "help") == 0) {
    fputs(usage_text, o.command == NULL && !o.help ? stderr : stdout);
    return o.command == NULL && !o.help ? EXIT_ARGUMENTS : EXIT_OK;
  }
  const struct {
    const char *name;
    int (*run)(const struct options *);
  } commands[] = {{"info", cmd_info},   {"search", cmd_search}, {"terms", cmd_terms}, {"count", cmd_count},
                  {"export", cmd_export}, {"import", cmd_import}, {"check", cmd_check},
                  {"salvage", cmd_salvage}};
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i) {
    if (strcmp(o.command, commands[i].name) == 0) return commands[i].run(&o);
  }
  say("unknown command %s (see zelse --help)", o.command);
  return EXIT_ARGUMENTS;
}
