/* A consumer of the installed package: plain C, linked the ordinary way. */
#include <stdio.h>
#include <string.h>
#include <tarvo.h>

int main(void) {
  tarvo_ctx *ctx = tarvo_create();
  if (ctx == NULL) return 1;
  int ok = tarvo_abi_version() == TARVO_ABI_VERSION && tarvo_selftest() == 0 &&
           tarvo_apply_local_toggle(ctx, "track", "a", "T", NULL) == 1;
  char *doc = tarvo_export_json(ctx);
  ok = ok && doc != NULL &&
       strcmp(doc,
              "{\"total\":1,\"items\":[{\"kind\":\"track\",\"itemId\":\"a\","
              "\"title\":\"T\",\"artist\":\"\"}]}") == 0;
  printf("consumer: %s %s\n", tarvo_version(), ok ? "ok" : "FAILED");
  tarvo_free(doc);
  tarvo_destroy(ctx);
  return ok ? 0 : 1;
}
