/*
 * JNI glue between com.quenlarorvanta.wishlist and the C library.
 *
 * Texts arrive as byte arrays of real UTF-8, each ending in a NUL that the
 * Java side appended (and checked it is the only one), and are read in place
 * through GetPrimitiveArrayCritical: no copy, and no JNI call while an array
 * is held. The response body arrives with its exact length and no
 * terminator, and is held for the whole load rather than copied, so a large
 * body does not cost its size twice. On ART such a body lives in the
 * large-object space, which never moves, so holding it stops no collection;
 * on HotSpot a collection waits until the load returns. Texts go back as
 * byte arrays that Java decodes as UTF-8; modified UTF-8 is never used.
 *
 * A failing call throws right here, on the calling thread, with the
 * library's last-error text read straight after the call.
 */
#include <jni.h>
#include <stdint.h>
#include <string.h>

#include "tarvo.h"

#define FN(name) Java_com_quenlarorvanta_wishlist_Native_##name

static const char *const kKinds[] = {"track", "album", "artist", "playlist"};

static tarvo_ctx *ctx_of(jlong h) { return (tarvo_ctx *)(intptr_t)h; }

static void throw_class(JNIEnv *env, const char *cls, const char *msg) {
  jclass c = (*env)->FindClass(env, cls);
  if (c != NULL) (*env)->ThrowNew(env, c, msg); /* messages are ASCII */
}

static void throw_oom(JNIEnv *env) {
  throw_class(env, "java/lang/OutOfMemoryError", "out of native memory");
}

/* A kind from Java's ordinal, or NULL with IllegalArgumentException. */
static const char *kind_of(JNIEnv *env, jint kind) {
  if (kind < 0 || kind > 3) {
    throw_class(env, "java/lang/IllegalArgumentException", "invalid kind");
    return NULL;
  }
  return kKinds[kind];
}

/* Held arrays, released in reverse order; NULL arrays stay NULL. */
typedef struct {
  jbyteArray arr[4];
  void *ptr[4];
  int n;
} Held;

/* Pins arr (may be NULL: gives NULL, not a failure). 0, or -1 with an
 * exception pending. */
static int hold(JNIEnv *env, Held *h, jbyteArray arr, const char **out) {
  *out = NULL;
  if (arr == NULL) return 0;
  void *p = (*env)->GetPrimitiveArrayCritical(env, arr, NULL);
  if (p == NULL) return -1; /* OutOfMemoryError pending */
  h->arr[h->n] = arr;
  h->ptr[h->n++] = p;
  *out = (const char *)p;
  return 0;
}

static void release(JNIEnv *env, Held *h) {
  while (h->n > 0) {
    --h->n;
    (*env)->ReleasePrimitiveArrayCritical(env, h->arr[h->n], h->ptr[h->n], JNI_ABORT);
  }
}

/* An owned text of the library as a new byte array (the text is freed); NULL
 * with OutOfMemoryError pending when either could not be made. */
static jbyteArray take_text(JNIEnv *env, char *text) {
  if (text == NULL) {
    throw_oom(env);
    return NULL;
  }
  const size_t n = strlen(text);
  jbyteArray out = n <= INT32_MAX ? (*env)->NewByteArray(env, (jsize)n) : NULL;
  if (out != NULL) (*env)->SetByteArrayRegion(env, out, 0, (jsize)n, (const jbyte *)text);
  tarvo_free(text);
  if (out == NULL && !(*env)->ExceptionCheck(env)) throw_oom(env);
  return out;
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *reserved) {
  (void)vm;
  (void)reserved;
  return JNI_VERSION_1_6;
}

JNIEXPORT jlong JNICALL FN(create)(JNIEnv *env, jclass cls) {
  (void)cls;
  tarvo_ctx *ctx = tarvo_create();
  if (ctx == NULL) throw_oom(env);
  return (jlong)(intptr_t)ctx;
}

JNIEXPORT void JNICALL FN(destroy)(JNIEnv *env, jclass cls, jlong ctx) {
  (void)env;
  (void)cls;
  tarvo_destroy(ctx_of(ctx));
}

JNIEXPORT jint JNICALL FN(load)(JNIEnv *env, jclass cls, jlong ctx, jbyteArray body, jint len) {
  (void)cls;
  Held h = {{0}, {0}, 0};
  const char *text = NULL;
  if (len < 0 || len > (*env)->GetArrayLength(env, body)) {
    throw_class(env, "java/lang/IndexOutOfBoundsException", "length");
    return -1;
  }
  if (hold(env, &h, body, &text) != 0) return -1;
  /* Length 0 would mean "runs to a NUL" and read past an empty array: an
   * empty body is the empty text, which the library refuses itself. */
  const int n = tarvo_load_mine_json(ctx_of(ctx), len > 0 ? text : "", (size_t)len);
  release(env, &h);
  if (n >= 0) return n;
  const char *msg = tarvo_last_error();
  if (strcmp(msg, "out of memory") == 0) {
    throw_oom(env);
  } else {
    throw_class(env, "com/quenlarorvanta/wishlist/WishlistException", msg);
  }
  return -1;
}

JNIEXPORT jboolean JNICALL FN(isWished)(JNIEnv *env, jclass cls, jlong ctx, jint kind,
                                        jbyteArray id) {
  (void)cls;
  Held h = {{0}, {0}, 0};
  const char *k = kind_of(env, kind);
  const char *idz = NULL;
  if (k == NULL || hold(env, &h, id, &idz) != 0) return JNI_FALSE;
  const int r = tarvo_is_wished(ctx_of(ctx), k, idz);
  release(env, &h);
  return r == 1 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL FN(count)(JNIEnv *env, jclass cls, jlong ctx) {
  (void)env;
  (void)cls;
  return tarvo_count(ctx_of(ctx));
}

JNIEXPORT jint JNICALL FN(toggle)(JNIEnv *env, jclass cls, jlong ctx, jint kind, jbyteArray id,
                                  jbyteArray title, jbyteArray artist) {
  (void)cls;
  Held h = {{0}, {0}, 0};
  const char *k = kind_of(env, kind);
  const char *idz = NULL, *titlez = NULL, *artistz = NULL;
  if (k == NULL || hold(env, &h, id, &idz) != 0 || hold(env, &h, title, &titlez) != 0 ||
      hold(env, &h, artist, &artistz) != 0) {
    release(env, &h);
    return -1;
  }
  const int r = tarvo_apply_local_toggle(ctx_of(ctx), k, idz, titlez, artistz);
  release(env, &h);
  /* The Java side has checked every argument: -1 is the heap. */
  if (r < 0) throw_oom(env);
  return r;
}

JNIEXPORT jbyteArray JNICALL FN(exportJson)(JNIEnv *env, jclass cls, jlong ctx) {
  (void)cls;
  return take_text(env, tarvo_export_json(ctx_of(ctx)));
}

JNIEXPORT jbyteArray JNICALL FN(mineUrl)(JNIEnv *env, jclass cls, jbyteArray hub) {
  (void)cls;
  Held h = {{0}, {0}, 0};
  const char *hubz = NULL;
  if (hold(env, &h, hub, &hubz) != 0) return NULL;
  char *url = tarvo_build_mine_url(hubz);
  release(env, &h);
  return take_text(env, url);
}

JNIEXPORT jbyteArray JNICALL FN(wishRequest)(JNIEnv *env, jclass cls, jbyteArray hub, jboolean add,
                                             jint kind, jbyteArray id, jbyteArray title,
                                             jbyteArray artist) {
  (void)cls;
  Held h = {{0}, {0}, 0};
  const char *k = kind_of(env, kind);
  const char *hubz = NULL, *idz = NULL, *titlez = NULL, *artistz = NULL;
  if (k == NULL || hold(env, &h, hub, &hubz) != 0 || hold(env, &h, id, &idz) != 0 ||
      hold(env, &h, title, &titlez) != 0 || hold(env, &h, artist, &artistz) != 0) {
    release(env, &h);
    return NULL;
  }
  char *req = tarvo_build_wish_request_json(hubz, add ? 1 : 0, k, idz, titlez, artistz);
  release(env, &h);
  /* Kind, id and UTF-8 were checked in Java: NULL is the heap. */
  return take_text(env, req);
}

JNIEXPORT jbyteArray JNICALL FN(version)(JNIEnv *env, jclass cls) {
  (void)cls;
  const char *v = tarvo_version();
  const jsize n = (jsize)strlen(v);
  jbyteArray out = (*env)->NewByteArray(env, n);
  if (out != NULL) (*env)->SetByteArrayRegion(env, out, 0, n, (const jbyte *)v);
  return out;
}

JNIEXPORT jint JNICALL FN(selfTest)(JNIEnv *env, jclass cls) {
  (void)env;
  (void)cls;
  return tarvo_selftest();
}
