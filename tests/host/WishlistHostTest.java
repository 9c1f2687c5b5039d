// An app team's JVM unit test, as tests/host_jar_test.sh compiles it:
// against the host artefact alone, run with no library path and no build
// tree, so that the natives can only come from the jar.
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quenlarorvanta.wishlist.Kind;
import com.quenlarorvanta.wishlist.WishItem;
import com.quenlarorvanta.wishlist.WishRequest;
import com.quenlarorvanta.wishlist.Wishlist;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

class WishlistHostTest {
  @Test
  void theApiWorksOnTheHostJvm() throws Exception {
    try (Wishlist w = new Wishlist()) {
      assertEquals(2, w.load("{\"tracks\":[\"trk-1\",\"trk-2\"]}"));
      assertTrue(w.toggle(Kind.ALBUM, "alb-\ud83c\udfb5", "T\u00e9", null));
      assertArrayEquals(new boolean[] {true, false, true},
          w.wishedAmong(Kind.TRACK, Arrays.asList("trk-1", "trk-9", "trk-2")));
      assertEquals(new WishItem(Kind.ALBUM, "alb-\ud83c\udfb5", "T\u00e9", ""), w.items().get(2));
      WishRequest r = Wishlist.wishRequest("https://hub.example", true, Kind.ALBUM, "alb-1", "T", null);
      assertEquals("https://hub.example/wishlist/api/wish", r.getUrl());
      assertEquals(
          "{\"op\":\"add\",\"kind\":\"album\",\"itemId\":\"alb-1\",\"title\":\"T\",\"artist\":\"\"}",
          r.getBody());
      assertEquals(0, Wishlist.selfTest());
    }
  }

  /** Both objects are mapped from copies in a private directory, already deleted. */
  @Test
  void theNativesCameFromTheJar() throws Exception {
    new Wishlist().close();
    List<String> mapped = new ArrayList<String>();
    for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
      if (line.contains("libquenlar-orvanta-wishlist-")) mapped.add(line);
    }
    assertFalse(mapped.isEmpty());
    String tmp = Paths.get(System.getProperty("java.io.tmpdir")).toRealPath() + "/wishlist-natives-";
    for (String line : mapped) {
      assertTrue(line.contains(tmp) && line.endsWith(" (deleted)"), line);
    }
    assertTrue(mapped.stream().anyMatch(l -> l.contains("/libquenlar-orvanta-wishlist-client.so")));
    assertTrue(mapped.stream().anyMatch(l -> l.contains("/libquenlar-orvanta-wishlist-jni.so")));
  }
}
