/*
 * tarvo - command-line companion of the wishlist client library.
 *
 * Loads the shared object with dlopen and resolves every function with
 * dlvsym under TARVO_1.0, as the Android linker does, so that it exercises
 * exactly what ships.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tarvo.h"

#ifndef TARVO_LIB_NAME
#define TARVO_LIB_NAME "libquenlar-orvanta-wishlist-client.so"
#endif
#ifndef TARVO_INSTALL_LIBDIR
#define TARVO_INSTALL_LIBDIR "lib"
#endif

enum {
  EXIT_OK = 0,
  EXIT_FAILED = 1, /* the library reported a failure */
  EXIT_USAGE = 2,  /* bad command line */
  EXIT_SYSTEM = 3  /* the library or an input file could not be loaded */
};

/* The library's functions, resolved by version. */
struct api {
  const char *(*version)(void);
  int (*abi_version)(void);
  const char *(*last_error)(void);
  void (*free)(void *);
  tarvo_ctx *(*create)(void);
  void (*destroy)(tarvo_ctx *);
  int (*validate_kind)(const char *);
  char *(*build_mine_url)(const char *);
  char *(*build_wish_request_json)(const char *, int, const char *, const char *, const char *,
                                   const char *);
  int (*load_mine_json)(tarvo_ctx *, const char *, size_t);
  int (*is_wished)(const tarvo_ctx *, const char *, const char *);
  int (*apply_local_toggle)(tarvo_ctx *, const char *, const char *, const char *, const char *);
  int (*count)(const tarvo_ctx *);
  char *(*export_json)(const tarvo_ctx *);
  int (*selftest)(void);
};

static struct api lib;

static int fail(int code, const char *what, const char *why) {
  fprintf(stderr, "tarvo: %s: %s\n", what, why);
  return code;
}

/* ---- Loading the library ------------------------------------------------ */

#define RESOLVE(field, name)                                       \
  do {                                                             \
    *(void **)(&lib.field) = dlvsym(handle, name, "TARVO_1.0");    \
    if (lib.field == NULL) {                                       \
      fail(EXIT_SYSTEM, path, "no " name "@TARVO_1.0 in library"); \
      return -1;                                                   \
    }                                                              \
  } while (0)

static int resolve_all(void *handle, const char *path) {
  RESOLVE(version, "tarvo_version");
  RESOLVE(abi_version, "tarvo_abi_version");
  RESOLVE(last_error, "tarvo_last_error");
  RESOLVE(free, "tarvo_free");
  RESOLVE(create, "tarvo_create");
  RESOLVE(destroy, "tarvo_destroy");
  RESOLVE(validate_kind, "tarvo_validate_kind");
  RESOLVE(build_mine_url, "tarvo_build_mine_url");
  RESOLVE(build_wish_request_json, "tarvo_build_wish_request_json");
  RESOLVE(load_mine_json, "tarvo_load_mine_json");
  RESOLVE(is_wished, "tarvo_is_wished");
  RESOLVE(apply_local_toggle, "tarvo_apply_local_toggle");
  RESOLVE(count, "tarvo_count");
  RESOLVE(export_json, "tarvo_export_json");
  RESOLVE(selftest, "tarvo_selftest");
  return 0;
}

/* The library beside this executable: the build tree's src/, the installed
 * lib directory, or the same directory; else the loader's search path. */
static const char *default_lib(char *buf, size_t size) {
  static const char *const rel[] = {"/../src/", "/../" TARVO_INSTALL_LIBDIR "/", "/"};
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (slash != NULL) *slash = '\0';
    for (size_t i = 0; i < sizeof rel / sizeof rel[0]; ++i) {
      snprintf(buf, size, "%s%s%s", exe, rel[i], TARVO_LIB_NAME);
      if (access(buf, R_OK) == 0) return buf;
    }
  }
  return TARVO_LIB_NAME;
}

static int load_library(const char *path) {
  char buf[PATH_MAX + 64];
  if (path == NULL) path = default_lib(buf, sizeof buf);
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) return fail(EXIT_SYSTEM, "library", dlerror()); /* names the path */
  return resolve_all(handle, path) == 0 ? EXIT_OK : EXIT_SYSTEM;
}

/* ---- Helpers ------------------------------------------------------------ */

/* Prints an owned text with a line break and releases it. */
static void print_owned(char *text) {
  puts(text);
  lib.free(text);
}

/* Reads a whole file ("-": standard input) into a heap block. */
static char *read_all(const char *name, size_t *len) {
  FILE *f = strcmp(name, "-") == 0 ? stdin : fopen(name, "rb");
  if (f == NULL) {
    fail(EXIT_SYSTEM, name, strerror(errno));
    return NULL;
  }
  size_t cap = 1 << 16, n = 0;
  char *buf = malloc(cap + 1);
  while (buf != NULL) {
    n += fread(buf + n, 1, cap - n, f);
    if (n < cap) break;
    char *grown = cap <= SIZE_MAX / 2 - 1 ? realloc(buf, 2 * cap + 1) : NULL;
    if (grown == NULL) {
      free(buf);
      buf = NULL;
      break;
    }
    buf = grown;
    cap *= 2;
  }
  int err = ferror(f) ? errno : 0;
  if (f != stdin) fclose(f);
  if (buf == NULL) {
    fail(EXIT_SYSTEM, name, "out of memory");
    return NULL;
  }
  if (err != 0) {
    free(buf);
    fail(EXIT_SYSTEM, name, strerror(err));
    return NULL;
  }
  buf[n] = '\0';
  *len = n;
  return buf;
}

/* Loads a mine response file into ctx: the item count, or on failure
 * (reported) the exit code negated: -EXIT_SYSTEM when the file could not be
 * read, -EXIT_FAILED when the library refused it. */
static int load_file(tarvo_ctx *ctx, const char *name) {
  size_t len = 0;
  char *text = read_all(name, &len);
  if (text == NULL) return -EXIT_SYSTEM;
  /* An empty file is passed as the empty NUL-terminated text. */
  int count = lib.load_mine_json(ctx, text, len);
  free(text);
  if (count < 0) {
    fail(EXIT_FAILED, name, lib.last_error());
    return -EXIT_FAILED;
  }
  return count;
}

/* Options shared by "wish" and "demo". */
struct wish_opts {
  const char *title, *artist, *hub;
};

/* Whether arg is an option that takes the next argument as its value. */
static int takes_value(const char *arg) {
  return strcmp(arg, "--title") == 0 || strcmp(arg, "--artist") == 0 || strcmp(arg, "--hub") == 0;
}

/* Takes --title, --artist and --hub out of argv; the rest stays in order.
 * Returns the remaining count, or -1 on a bad option, with the option in
 * *bad and the reason in *why (not reported). */
static int parse_wish_opts(int argc, char **argv, struct wish_opts *o, const char **bad,
                           const char **why) {
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    const char **slot = NULL;
    if (strcmp(argv[i], "--title") == 0) slot = &o->title;
    if (strcmp(argv[i], "--artist") == 0) slot = &o->artist;
    if (strcmp(argv[i], "--hub") == 0) slot = &o->hub;
    if (slot == NULL) {
      if (argv[i][0] == '-' && argv[i][1] == '-') {
        *bad = argv[i];
        *why = "unknown option";
        return -1;
      }
      argv[kept++] = argv[i];
      continue;
    }
    if (i + 1 >= argc) {
      *bad = argv[i];
      *why = "needs a value";
      return -1;
    }
    *slot = argv[++i];
  }
  return kept;
}

/* ---- Subcommands -------------------------------------------------------- */

static const char kUsage[] =
    "usage: tarvo [--lib PATH] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  selftest                 print the library's versions and run its self-test\n"
    "  mine-url [HUB]           print the URL of the hub's mine endpoint\n"
    "  load FILE                load a saved mine response (- for standard input)\n"
    "                           and print its export document\n"
    "  wish add|remove KIND ITEM_ID [--title T] [--artist A] [--hub URL]\n"
    "                           print the wish request\n"
    "  demo FILE KIND ITEM_ID [--title T] [--artist A] [--hub URL]\n"
    "                           load FILE, toggle one item, print the wish\n"
    "                           request and the export\n"
    "\n"
    "Options:\n"
    "  --lib PATH   the shared object to load (default: the one beside tarvo)\n"
    "  --help       this text, or COMMAND --help for one command\n"
    "\n"
    "Exit codes: 0 success; 1 the library reported a failure; 2 bad command\n"
    "line; 3 the library or an input file could not be loaded.\n"
    "Errors go to standard error as 'tarvo: <what>: <why>'.\n";

static const char kUsageSelftest[] =
    "usage: tarvo selftest\n"
    "Prints the library's version, ABI version and self-test result.\n"
    "Exit 0 only when the self-test answers 0; otherwise 1 (the number is the\n"
    "first failing stage).\n";
static const char kUsageMineUrl[] =
    "usage: tarvo mine-url [HUB]\n"
    "Prints the mine URL for HUB (default: the library's default hub base).\n";
static const char kUsageLoad[] =
    "usage: tarvo load FILE\n"
    "Loads a saved mine response (FILE, or - for standard input), prints the\n"
    "item count to standard error and the export document to standard output.\n"
    "Exit 1 with the library's message when the response is refused.\n";
static const char kUsageWish[] =
    "usage: tarvo wish add|remove KIND ITEM_ID [--title T] [--artist A] [--hub URL]\n"
    "Prints the wish request that adds or removes one wish. KIND is track,\n"
    "album, artist or playlist. Exit 1 with the library's message on bad input.\n";
static const char kUsageDemo[] =
    "usage: tarvo demo FILE KIND ITEM_ID [--title T] [--artist A] [--hub URL]\n"
    "Walks one wish: loads FILE, toggles KIND ITEM_ID locally, prints the wish\n"
    "request for the toggle's result and then the export document.\n";

/* Reports a bad command line once, then shows the usage. */
static int usage_error(const char *usage, const char *what, const char *why) {
  fail(EXIT_USAGE, what, why);
  fputs(usage, stderr);
  return EXIT_USAGE;
}

/* Whether a command's arguments ask for its help: "-h" or "--help" first,
 * or "--help" where another option could stand (not as an option's value,
 * so "--title --help" is a title, and not "-h" as an item id). */
static int wants_help(int argc, char **argv) {
  if (argc > 0 && (strcmp(argv[0], "-h") == 0 || strcmp(argv[0], "--help") == 0)) return 1;
  for (int i = 0; i < argc; ++i) {
    if (takes_value(argv[i])) {
      ++i;
    } else if (strcmp(argv[i], "--help") == 0) {
      return 1;
    }
  }
  return 0;
}

static int cmd_selftest(int argc, char **argv) {
  (void)argv;
  if (argc != 0) return usage_error(kUsageSelftest, "selftest", "takes no arguments");
  int result = lib.selftest();
  printf("version: %s\nabi: %d\nselftest: %d\n", lib.version(), lib.abi_version(), result);
  return result == 0 ? EXIT_OK : EXIT_FAILED;
}

static int cmd_mine_url(int argc, char **argv) {
  if (argc > 1) return usage_error(kUsageMineUrl, "mine-url", "too many arguments");
  if (argc == 1 && argv[0][0] == '-') return usage_error(kUsageMineUrl, argv[0], "unknown option");
  char *url = lib.build_mine_url(argc == 1 ? argv[0] : NULL);
  if (url == NULL) return fail(EXIT_FAILED, "mine-url", "out of memory");
  print_owned(url);
  return EXIT_OK;
}

/* Prints ctx's export document. */
static int print_export(const tarvo_ctx *ctx) {
  char *doc = lib.export_json(ctx);
  if (doc == NULL) {
    return fail(EXIT_FAILED, "export",
                "no document (a stored text is not UTF-8, or out of memory)");
  }
  print_owned(doc);
  return EXIT_OK;
}

/* A new context holding the mine response in FILE and its item count; on
 * failure (reported) *ctx is NULL and the exit code is returned negated. */
static int load_new(const char *name, tarvo_ctx **ctx) {
  *ctx = lib.create();
  if (*ctx == NULL) {
    fail(EXIT_FAILED, name, "out of memory");
    return -EXIT_FAILED;
  }
  int count = load_file(*ctx, name);
  if (count < 0) {
    lib.destroy(*ctx);
    *ctx = NULL;
  }
  return count;
}

static int cmd_load(int argc, char **argv) {
  if (argc != 1) return usage_error(kUsageLoad, "load", "needs exactly one FILE");
  tarvo_ctx *ctx;
  int count = load_new(argv[0], &ctx);
  if (count < 0) return -count;
  fprintf(stderr, "items: %d\n", count);
  int rc = print_export(ctx);
  lib.destroy(ctx);
  return rc;
}

/* Prints the wish request; the library's message when it gives none. */
static int print_request(const struct wish_opts *o, int add, const char *kind, const char *id) {
  char *req = lib.build_wish_request_json(o->hub, add, kind, id, o->title, o->artist);
  if (req == NULL) {
    const char *why = lib.last_error();
    return fail(EXIT_FAILED, "wish",
                why[0] != '\0' ? why : "no request (a text is not UTF-8, or out of memory)");
  }
  print_owned(req);
  return EXIT_OK;
}

static int cmd_wish(int argc, char **argv) {
  struct wish_opts o = {NULL, NULL, NULL};
  const char *bad = NULL, *why = NULL;
  argc = parse_wish_opts(argc, argv, &o, &bad, &why);
  if (argc < 0) return usage_error(kUsageWish, bad, why);
  if (argc != 3) return usage_error(kUsageWish, "wish", "needs add|remove KIND ITEM_ID");
  int add;
  if (strcmp(argv[0], "add") == 0) {
    add = 1;
  } else if (strcmp(argv[0], "remove") == 0) {
    add = 0;
  } else {
    return usage_error(kUsageWish, argv[0], "expected add or remove");
  }
  return print_request(&o, add, argv[1], argv[2]);
}

static int cmd_demo(int argc, char **argv) {
  struct wish_opts o = {NULL, NULL, NULL};
  const char *bad = NULL, *why = NULL;
  argc = parse_wish_opts(argc, argv, &o, &bad, &why);
  if (argc < 0) return usage_error(kUsageDemo, bad, why);
  if (argc != 3) return usage_error(kUsageDemo, "demo", "needs FILE KIND ITEM_ID");
  tarvo_ctx *ctx;
  int count = load_new(argv[0], &ctx);
  if (count < 0) return -count;
  printf("loaded: %d items\n", count);
  int rc = EXIT_OK;
  int toggled = lib.apply_local_toggle(ctx, argv[1], argv[2], o.title, o.artist);
  if (toggled < 0) {
    rc = fail(EXIT_FAILED, "toggle", "refused (bad kind, empty item id, or out of memory)");
  } else {
    printf("toggled: %s %s is %s\nrequest: ", argv[1], argv[2],
           toggled ? "now wished" : "no longer wished");
    fflush(stdout);
    rc = print_request(&o, toggled, argv[1], argv[2]);
    if (rc == EXIT_OK) {
      printf("export: ");
      rc = print_export(ctx);
    }
  }
  lib.destroy(ctx);
  return rc;
}

struct command {
  const char *name;
  int (*run)(int, char **);
  const char *usage;
};

static const struct command kCommands[] = {
    {"selftest", cmd_selftest, kUsageSelftest},
    {"mine-url", cmd_mine_url, kUsageMineUrl},
    {"load", cmd_load, kUsageLoad},
    {"wish", cmd_wish, kUsageWish},
    {"demo", cmd_demo, kUsageDemo},
};

int main(int argc, char **argv) {
  const char *lib_path = NULL;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (strcmp(argv[i], "--lib") == 0) {
      if (i + 1 >= argc) return usage_error(kUsage, "--lib", "needs a PATH");
      lib_path = argv[++i];
    } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return EXIT_OK;
    } else {
      return usage_error(kUsage, argv[i], "unknown option");
    }
  }
  if (i >= argc) return usage_error(kUsage, "command", "none given");
  const struct command *cmd = NULL;
  for (size_t c = 0; c < sizeof kCommands / sizeof kCommands[0]; ++c) {
    if (strcmp(argv[i], kCommands[c].name) == 0) cmd = &kCommands[c];
  }
  if (cmd == NULL) return usage_error(kUsage, argv[i], "unknown command");
  int sub_argc = argc - i - 1;
  char **sub_argv = argv + i + 1;
  if (wants_help(sub_argc, sub_argv)) {
    fputs(cmd->usage, stdout);
    return EXIT_OK;
  }
  int rc = load_library(lib_path);
  if (rc != EXIT_OK) return rc;
  return cmd->run(sub_argc, sub_argv);
}
