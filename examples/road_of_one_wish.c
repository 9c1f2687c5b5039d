/* The road of one wish through the C interface, as a C or C++ caller of the
 * library takes it. Built and run by the test suite (ctest -R examples_c)
 * with the sample response standing in for the hub's.
 *   road_of_one_wish MINE_JSON_FILE
 */
#include <stdio.h>
#include <stdlib.h>

#include "tarvo.h"

/* Reads a whole file; NULL on failure. *len receives its size. */
static char *read_file(const char *path, size_t *len) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  char *buf = NULL;
  size_t cap = 0;
  *len = 0;
  for (;;) {
    if (*len == cap) {
      char *grown = realloc(buf, cap = cap * 2 + 4096);
      if (grown == NULL) break;
      buf = grown;
    }
    size_t n = fread(buf + *len, 1, cap - *len, f);
    if (n == 0) break;
    *len += n;
  }
  fclose(f);
  return buf;
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  size_t body_len = 0;
  char *body = read_file(argv[1], &body_len); /* the GET's response body */
  if (body == NULL || body_len == 0) return 2;
  const char *hub_base = "https://hub.example";
  const char *track_id = "trk-0099", *title = "Song", *artist = "Singer";
  int status = 1;

  /* [road] */
  tarvo_ctx *ctx = tarvo_create();
  if (ctx == NULL) return 1; /* out of memory */

  /* 1. Fetch: GET this URL yourself, check the HTTP status, hand over the body
   *    with its exact length. (A length of 0 means "runs to a NUL": never pass
   *    an empty body that way without a terminator.) */
  char *url = tarvo_build_mine_url(hub_base); /* NULL or "" = the default hub */
  printf("%s\n", url != NULL ? url : "(no memory)");
  tarvo_free(url);
  if (tarvo_load_mine_json(ctx, body, body_len) < 0) {
    fprintf(stderr, "mine response refused: %s\n", tarvo_last_error());
  }

  /* 2. Draw the list. */
  int wished = tarvo_is_wished(ctx, "track", track_id);

  /* 3. The listener taps the heart: toggle locally, then tell the hub. */
  int now = tarvo_apply_local_toggle(ctx, "track", track_id, title, artist);
  if (now >= 0) {
    char *req = tarvo_build_wish_request_json(hub_base, now, "track", track_id, title, artist);
    if (req != NULL) {
      /* {"method":"POST","url":".../wishlist/api/wish","contentType":
       *  "application/json","body":"{\"op\":\"add\",...}"}: POST the "body"
       *  string to "url" with that content type. */
      printf("%d -> %d\n%s\n", wished, now, req);
      tarvo_free(req);
      status = 0;
    } else {
      fprintf(stderr, "no wish request: '%s'\n", tarvo_last_error());
      tarvo_apply_local_toggle(ctx, "track", track_id, title, artist); /* undo */
    }
  }

  /* 4. Keep or inspect the list: the export loads back into the same items. */
  char *doc = tarvo_export_json(ctx);
  if (doc != NULL) printf("%s\n", doc);
  tarvo_free(doc);
  tarvo_destroy(ctx);
  /* [road] */
  free(body);
  return status;
}
