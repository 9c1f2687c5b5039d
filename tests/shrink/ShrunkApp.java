// A small app that uses the Java API as a release build would, shrunk and
// obfuscated together with it (tests/shrink_test.sh). Prints what it meets.
import com.quenlarorvanta.wishlist.Kind;
import com.quenlarorvanta.wishlist.WishItem;
import com.quenlarorvanta.wishlist.WishRequest;
import com.quenlarorvanta.wishlist.Wishlist;
import com.quenlarorvanta.wishlist.WishlistException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

public final class ShrunkApp {
  public static void main(String[] args) {
    try (Wishlist w = new Wishlist()) {
      try {
        w.load("<html><body>502 Bad Gateway</body></html>".getBytes(StandardCharsets.UTF_8));
        System.out.println("accepted");
      } catch (WishlistException e) {
        System.out.println("refused: " + e.getMessage());
      }
      try {
        w.load("{\"tracks\":[\"trk-1\"],\"albums\":[{\"itemId\":\"alb-2\",\"title\":\"T\"}]}");
      } catch (WishlistException e) {
        System.out.println("refused: " + e.getMessage());
      }
      boolean now = w.toggle(Kind.fromWireName("playlist"), "pl-3", "P", null);
      WishRequest r = Wishlist.wishRequest(null, now, Kind.PLAYLIST, "pl-3", "P", null);
      System.out.println(w.getCount() + " " + w.isWished(Kind.TRACK, "trk-1") + " " + r.getMethod());
      System.out.println(
          Arrays.toString(w.wishedAmong(Kind.TRACK, Arrays.asList("trk-1", "trk-2", "trk-1"))));
      for (WishItem item : w.items()) System.out.println(item);
    }
  }
}
