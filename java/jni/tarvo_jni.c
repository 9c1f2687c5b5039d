/*
 * JNI glue between com.quenlarorvanta.wishlist and the C library.
 *
 * Binding: JNI_OnLoad registers every native of the Java class Native from
 * the one table kMethods below (RegisterNatives), so nothing is looked up
 * by a Java_... symbol name and the object exports only JNI_OnLoad. The
 * names that must survive a shrinker are exactly the ones this file writes
 * as text: the class Native with its native methods, and WishlistException
 * with its (String) constructor (java/proguard.txt keeps them).
 *
 * Strings arrive as java.lang.String and are converted from UTF-16 to
 * strict UTF-8 (a lone surrogate or U+0000 refused) by utf8_encode.c, on
 * the stack when short and on the heap beyond that. The response body arrives as a byte
 * array with its exact length and no terminator, and is held with
 * GetPrimitiveArrayCritical for the whole load rather than copied, so a
 * large body does not cost its size twice; no JNI call is made while it is
 * held. On ART such a body lives in the large-object space, which never
 * moves, so holding it stops no collection; on HotSpot a collection that
 * another thread needs waits until the load returns. A page of ids for
 * wishedAmong arrives as one char array (laid out by IdPage in Java) and is
 * held the same way while its ids are converted and looked up, some
 * microseconds. Texts go back as byte arrays that Java decodes as UTF-8;
 * modified UTF-8 is never used.
 *
 * A failing call throws right here, on the calling thread, through the one
 * mapping in fail().
 */
#include <dlfcn.h>
#include <jni.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvo.h"
#include "utf8_encode.h"

#define NATIVE_CLASS "com/quenlarorvanta/wishlist/Native"
#define EXCEPTION_CLASS "com/quenlarorvanta/wishlist/WishlistException"

/* The wish kinds by the value Kind carries (Kind.value): the only place the
 * glue names them. A test checks each against the library. */
static const char *const kKinds[] = {"track", "album", "artist", "playlist"};

static jclass g_wishlist_exception; /* global reference, from JNI_OnLoad */

static tarvo_ctx *ctx_of(jlong h) { return (tarvo_ctx *)(intptr_t)h; }

static void throw_class(JNIEnv *env, const char *cls, const char *msg) {
  jclass c = (*env)->FindClass(env, cls);
  if (c != NULL) (*env)->ThrowNew(env, c, msg); /* messages are ASCII */
}

/*
 * The one mapping from a failed library call to what Java sees. msg is the
 * last-error text for tarvo_load_mine_json, the only call the glue makes
 * that can fail for its input; NULL for every other call, whose arguments
 * the glue has checked, so that their failure is the heap's.
 */
static void fail(JNIEnv *env, const char *msg) {
  if (msg != NULL && strcmp(msg, "invalid json") == 0) {
    (*env)->ThrowNew(env, g_wishlist_exception, msg);
  } else if (msg != NULL && strcmp(msg, "null arg") == 0) {
    throw_class(env, "java/lang/NullPointerException", msg);
  } else {
    throw_class(env, "java/lang/OutOfMemoryError", "out of native memory");
  }
}

/* A kind from Kind.value, or NULL with IllegalArgumentException. */
static const char *kind_of(JNIEnv *env, jint kind) {
  if (kind < 0 || kind >= (jint)(sizeof kKinds / sizeof kKinds[0])) {
    throw_class(env, "java/lang/IllegalArgumentException", "invalid kind");
    return NULL;
  }
  return kKinds[kind];
}

/* ---- Strings ------------------------------------------------------------ */

/* Strings up to this many UTF-16 units convert without the heap. Ids, kinds
 * and hub bases are this short; long titles take one heap block each. */
enum { kShortUnits = 96 };

/* A Java string as NUL-terminated strict UTF-8. text is NULL for a null
 * string. */
typedef struct {
  const char *text;
  char *heap; /* freed by utf8_done */
  char local[3 * kShortUnits + 1];
} Utf8;

/* IllegalArgumentException for the unit at index bad of the text what,
 * which utf8_encode refused with r. */
static void refuse(JNIEnv *env, const char *what, jsize r, jsize bad) {
  char msg[96];
  snprintf(msg, sizeof msg, "%s %s at index %ld", what,
           r == UTF8_NUL ? "contains U+0000" : "has a lone surrogate", (long)bad);
  throw_class(env, "java/lang/IllegalArgumentException", msg);
}

static void utf8_done(Utf8 *t) {
  free(t->heap);
  t->heap = NULL;
}

/* Converts s into *t; what names the argument in the exception. 0, or -1
 * with an exception pending: IllegalArgumentException for U+0000 or a lone
 * surrogate, OutOfMemoryError when the heap is out. */
static int utf8_of_n(JNIEnv *env, jstring s, jsize n, const char *what, Utf8 *t) {
  t->text = NULL;
  t->heap = NULL;
  if (s == NULL) return 0;
  jchar local_units[kShortUnits];
  jchar *units = local_units;
  char *out = t->local;
  if (n > kShortUnits) {
    /* At most 3 bytes a unit: a surrogate pair (two units) gives 4. */
    units = (size_t)n <= (SIZE_MAX - 1) / 3 ? malloc((size_t)n * sizeof(jchar)) : NULL;
    out = t->heap = units != NULL ? malloc(3 * (size_t)n + 1) : NULL;
    if (out == NULL) {
      free(units);
      fail(env, NULL);
      return -1;
    }
  }
  (*env)->GetStringRegion(env, s, 0, n, units);
  jsize bad = 0;
  const jsize r = utf8_encode(units, n, out, &bad);
  if (units != local_units) free(units);
  if (r < 0) {
    utf8_done(t);
    refuse(env, what, r, bad);
    return -1;
  }
  t->text = out;
  return 0;
}

static int utf8_of(JNIEnv *env, jstring s, const char *what, Utf8 *t) {
  return utf8_of_n(env, s, s != NULL ? (*env)->GetStringLength(env, s) : 0, what, t);
}

/* An owned text of the library as a new byte array (the text is freed); NULL
 * with an exception pending when either could not be made. */
static jbyteArray take_text(JNIEnv *env, char *text) {
  if (text == NULL) {
    fail(env, NULL);
    return NULL;
  }
  const size_t n = strlen(text);
  jbyteArray out = n <= INT32_MAX ? (*env)->NewByteArray(env, (jsize)n) : NULL;
  if (out != NULL) (*env)->SetByteArrayRegion(env, out, 0, (jsize)n, (const jbyte *)text);
  tarvo_free(text);
  if (out == NULL && !(*env)->ExceptionCheck(env)) fail(env, NULL);
  return out;
}

/* ---- The natives -------------------------------------------------------- */

static jlong create(JNIEnv *env, jclass cls) {
  (void)cls;
  tarvo_ctx *ctx = tarvo_create();
  if (ctx == NULL) fail(env, NULL);
  return (jlong)(intptr_t)ctx;
}

static void destroy(JNIEnv *env, jclass cls, jlong ctx) {
  (void)env;
  (void)cls;
  tarvo_destroy(ctx_of(ctx));
}

static jint load(JNIEnv *env, jclass cls, jlong ctx, jbyteArray body, jint len) {
  (void)cls;
  if (len < 0 || len > (*env)->GetArrayLength(env, body)) {
    throw_class(env, "java/lang/IndexOutOfBoundsException", "length");
    return -1;
  }
  const char *text = (*env)->GetPrimitiveArrayCritical(env, body, NULL);
  if (text == NULL) return -1; /* OutOfMemoryError pending */
  /* Length 0 would mean "runs to a NUL" and read past an empty array: an
   * empty body is the empty text, which the library refuses itself. */
  const int n = tarvo_load_mine_json(ctx_of(ctx), len > 0 ? text : "", (size_t)len);
  (*env)->ReleasePrimitiveArrayCritical(env, body, (void *)text, JNI_ABORT);
  if (n < 0) fail(env, tarvo_last_error());
  return n;
}

static jboolean is_wished(JNIEnv *env, jclass cls, jlong ctx, jint kind, jstring id, jint id_len) {
  (void)cls;
  Utf8 idz;
  const char *k = kind_of(env, kind);
  if (k == NULL || utf8_of_n(env, id, id_len, "id", &idz) != 0) return JNI_FALSE;
  const int r = tarvo_is_wished(ctx_of(ctx), k, idz.text);
  utf8_done(&idz);
  return r == 1 ? JNI_TRUE : JNI_FALSE;
}

/*
 * A run of a page's ids, converted one after the other into a block on the
 * stack and then looked up together: a lookup that reads the bytes just
 * stored for it waits for the stores (by some 5 to 10 ns an id on x86-64,
 * where the library's reads are wider than the stores), one that reads
 * bytes stored a run earlier does not.
 */
enum { kRunBytes = 4096, kRunIds = 128 };
typedef struct {
  char text[kRunBytes];
  jint start[kRunIds]; /* where each id of the run starts in text */
  jint ids;            /* the ids in the run */
  jint first;          /* the page's index of the first */
  size_t used;         /* bytes of text used */
} Run;

/* The end of id i of a page (IdPage's layout: two units, high half first). */
static jint page_end(const jchar *page, jint i) {
  return (jint)(((uint32_t)page[2 * i] << 16) | page[2 * i + 1]);
}

/* Looks up the ids of r, marks each wished one in the page, and empties r
 * for the next run (from the page's index next). */
static void run_look_up(tarvo_ctx *ctx, const char *kind, Run *r, jchar *page, jint next) {
  for (jint j = 0; j < r->ids; j++) {
    if (tarvo_is_wished(ctx, kind, r->text + r->start[j]) == 1) page[2 * (r->first + j)] |= 0x8000;
  }
  r->ids = 0;
  r->first = next;
  r->used = 0;
}

/*
 * The lookups of one page of count ids of one kind, laid out in one char
 * array as IdPage (Java) describes: the ends of the ids, two units each,
 * then from index base their units end to end. A wished id gets the top bit
 * of its end's first unit set. The array is used in place, taken and
 * released around the loop with no JNI call in between, so that a page
 * costs one crossing, three JNI calls and no copy; an id too long for a run
 * is converted in one heap block, grown as needed. The first id that cannot
 * cross is refused as ids[i], and the page is then partly answered, which
 * Java discards.
 */
static void wished_among(JNIEnv *env, jclass cls, jlong ctx, jint kind, jcharArray page_array,
                         jint count, jint base) {
  (void)cls;
  const char *k = kind_of(env, kind);
  if (k == NULL) return;
  const jsize total = (*env)->GetArrayLength(env, page_array);
  if (count < 0 || base < 0 || count > base / 2 || base > total) {
    throw_class(env, "java/lang/IndexOutOfBoundsException", "page");
    return;
  }
  jchar *page = (*env)->GetPrimitiveArrayCritical(env, page_array, NULL);
  if (page == NULL) return; /* OutOfMemoryError pending */
  const jchar *units = page + base;
  const jint room = total - base;
  enum { kDone, kBounds, kNoMemory, kRefused } fault = kDone;
  jint failed = 0; /* the id of the fault */
  jsize bad = 0;
  jsize r = 0;
  Run run;
  run.ids = run.first = 0;
  run.used = 0;
  char *heap = NULL;
  size_t heap_units = 0;
  jint from = 0;
  for (jint i = 0; i < count; i++) {
    const jint to = page_end(page, i);
    failed = i;
    if (to < from || to > room) {
      fault = kBounds;
      break;
    }
    const size_t n = (size_t)(to - from);
    if (n > (kRunBytes - 1) / 3) { /* an id of its own */
      run_look_up(ctx_of(ctx), k, &run, page, i);
      if (n > heap_units) {
        free(heap);
        heap = n <= (SIZE_MAX - 1) / 3 ? malloc(3 * n + 1) : NULL;
        heap_units = heap != NULL ? n : 0;
      }
      if (heap == NULL) {
        fault = kNoMemory;
        break;
      }
      r = utf8_encode(units + from, (jsize)n, heap, &bad);
      if (r < 0) break;
      if (tarvo_is_wished(ctx_of(ctx), k, heap) == 1) page[2 * i] |= 0x8000;
      run.first = i + 1;
    } else {
      if (run.ids == kRunIds || 3 * n + 1 > kRunBytes - run.used) {
        run_look_up(ctx_of(ctx), k, &run, page, i);
      }
      r = utf8_encode(units + from, (jsize)n, run.text + run.used, &bad);
      if (r < 0) break;
      run.start[run.ids++] = (jint)run.used;
      run.used += (size_t)r + 1;
    }
    from = to;
  }
  if (r < 0) {
    fault = kRefused;
  } else if (fault == kDone) {
    run_look_up(ctx_of(ctx), k, &run, page, count);
  }
  free(heap);
  (*env)->ReleasePrimitiveArrayCritical(env, page_array, page, 0);
  if (fault == kBounds) {
    throw_class(env, "java/lang/IndexOutOfBoundsException", "page");
  } else if (fault == kNoMemory) {
    fail(env, NULL);
  } else if (fault == kRefused) {
    char what[32];
    snprintf(what, sizeof what, "ids[%ld]", (long)failed);
    refuse(env, what, r, bad);
  }
}

static jint count(JNIEnv *env, jclass cls, jlong ctx) {
  (void)env;
  (void)cls;
  return tarvo_count(ctx_of(ctx));
}

/* The texts of one item, converted in argument order; on failure those
 * already converted are released. */
typedef struct {
  Utf8 id, title, artist;
} ItemTexts;

static int item_texts(JNIEnv *env, jstring id, jstring title, jstring artist, ItemTexts *t) {
  if (utf8_of(env, id, "id", &t->id) != 0) return -1;
  if (utf8_of(env, title, "title", &t->title) != 0) {
    utf8_done(&t->id);
    return -1;
  }
  if (utf8_of(env, artist, "artist", &t->artist) != 0) {
    utf8_done(&t->id);
    utf8_done(&t->title);
    return -1;
  }
  return 0;
}

static void item_texts_done(ItemTexts *t) {
  utf8_done(&t->id);
  utf8_done(&t->title);
  utf8_done(&t->artist);
}

static jint toggle(JNIEnv *env, jclass cls, jlong ctx, jint kind, jstring id, jstring title,
                   jstring artist) {
  (void)cls;
  ItemTexts t;
  const char *k = kind_of(env, kind);
  if (k == NULL || item_texts(env, id, title, artist, &t) != 0) return -1;
  const int r = tarvo_apply_local_toggle(ctx_of(ctx), k, t.id.text, t.title.text, t.artist.text);
  item_texts_done(&t);
  if (r < 0) fail(env, NULL);
  return r;
}

static jbyteArray export_json(JNIEnv *env, jclass cls, jlong ctx) {
  (void)cls;
  return take_text(env, tarvo_export_json(ctx_of(ctx)));
}

static jbyteArray mine_url(JNIEnv *env, jclass cls, jstring hub) {
  (void)cls;
  Utf8 hubz;
  if (utf8_of(env, hub, "hubBase", &hubz) != 0) return NULL;
  char *url = tarvo_build_mine_url(hubz.text);
  utf8_done(&hubz);
  return take_text(env, url);
}

static jbyteArray wish_request(JNIEnv *env, jclass cls, jstring hub, jboolean add, jint kind,
                               jstring id, jstring title, jstring artist) {
  (void)cls;
  Utf8 hubz;
  ItemTexts t;
  const char *k = kind_of(env, kind);
  if (k == NULL || utf8_of(env, hub, "hubBase", &hubz) != 0) return NULL;
  if (item_texts(env, id, title, artist, &t) != 0) {
    utf8_done(&hubz);
    return NULL;
  }
  char *req = tarvo_build_wish_request_json(hubz.text, add ? 1 : 0, k, t.id.text, t.title.text,
                                            t.artist.text);
  utf8_done(&hubz);
  item_texts_done(&t);
  return take_text(env, req);
}

static jbyteArray version(JNIEnv *env, jclass cls) {
  (void)cls;
  const char *v = tarvo_version();
  const jsize n = (jsize)strlen(v);
  jbyteArray out = (*env)->NewByteArray(env, n);
  if (out != NULL) (*env)->SetByteArrayRegion(env, out, 0, n, (const jbyte *)v);
  return out;
}

/* The glue's own version, the version of the library the dynamic linker
 * bound it to and the path that library was loaded from (empty if dladdr
 * cannot tell), separated by NULs: NativeLoader refuses a library of
 * another version, naming it. */
static jbyteArray linked_client(JNIEnv *env, jclass cls) {
  (void)cls;
#ifndef TARVO_VERSION_TEXT
#error "TARVO_VERSION_TEXT must be set by the build (the glue's version)"
#endif
  const char *(*const fn)(void) = tarvo_version;
  void *addr; /* the function's address as dladdr takes it (POSIX) */
  memcpy(&addr, &fn, sizeof addr);
  Dl_info info;
  const char *where = dladdr(addr, &info) != 0 && info.dli_fname != NULL ? info.dli_fname : "";
  const char *const fields[] = {TARVO_VERSION_TEXT, tarvo_version(), where};
  jsize size[3], total = 2; /* a version and a path: far below 2 GB */
  for (int i = 0; i < 3; i++) total += size[i] = (jsize)strlen(fields[i]);
  jbyteArray out = (*env)->NewByteArray(env, total); /* zeroed: the NULs are there */
  if (out == NULL) return NULL;
  jsize at = 0;
  for (int i = 0; i < 3; i++) {
    (*env)->SetByteArrayRegion(env, out, at, size[i], (const jbyte *)fields[i]);
    at += size[i] + 1;
  }
  return out;
}

static jint self_test(JNIEnv *env, jclass cls) {
  (void)env;
  (void)cls;
  return tarvo_selftest();
}

#define STR "Ljava/lang/String;"

/* Every native of Native: its Java name, its signature, its function.
 * JNINativeMethod holds the function as a void *, a conversion ISO C leaves
 * to the platform and POSIX (dlsym) guarantees. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
static const JNINativeMethod kMethods[] = {
    {"create", "()J", (void *)create},
    {"destroy", "(J)V", (void *)destroy},
    {"load", "(J[BI)I", (void *)load},
    {"isWished", "(JI" STR "I)Z", (void *)is_wished},
    {"wishedAmong", "(JI[CII)V", (void *)wished_among},
    {"count", "(J)I", (void *)count},
    {"toggle", "(JI" STR STR STR ")I", (void *)toggle},
    {"exportJson", "(J)[B", (void *)export_json},
    {"mineUrl", "(" STR ")[B", (void *)mine_url},
    {"wishRequest", "(" STR "ZI" STR STR STR ")[B", (void *)wish_request},
    {"version", "()[B", (void *)version},
    {"linkedClient", "()[B", (void *)linked_client},
    {"selfTest", "()I", (void *)self_test},
};
#pragma GCC diagnostic pop

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved) {
  (void)reserved;
  JNIEnv *env = NULL;
  if ((*vm)->GetEnv(vm, (void **)&env, JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  jclass native = (*env)->FindClass(env, NATIVE_CLASS);
  if (native == NULL) return JNI_ERR;
  const jint n = (jint)(sizeof kMethods / sizeof kMethods[0]);
  if ((*env)->RegisterNatives(env, native, kMethods, n) != JNI_OK) return JNI_ERR;
  jclass exception = (*env)->FindClass(env, EXCEPTION_CLASS);
  if (exception == NULL) return JNI_ERR;
  g_wishlist_exception = (*env)->NewGlobalRef(env, exception);
  if (g_wishlist_exception == NULL) return JNI_ERR;
  return JNI_VERSION_1_6;
}
