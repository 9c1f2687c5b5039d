// The road of one wish through the Java API, as an app takes it: fetch the
// wishlist, draw it, toggle one item, send the wish request, export, save.
// Built and run by the test suite (ctest -R examples) with the sample
// response standing in for the hub's.
import com.quenlarorvanta.wishlist.Kind;
import com.quenlarorvanta.wishlist.WishRequest;
import com.quenlarorvanta.wishlist.Wishlist;
import com.quenlarorvanta.wishlist.WishlistException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

public final class RoadOfOneWish {
  public static void main(String[] args) throws Exception {
    final String hub = "https://hub.example";
    final byte[] body = Files.readAllBytes(Paths.get(args[0]));  // the GET's response body
    final Path saved = Files.createTempFile("wishlist", ".json");  // the app's own file

    // [road]
    try (Wishlist wishlist = new Wishlist()) {
      // 1. Fetch: GET this URL yourself (after checking the HTTP status),
      //    then hand over the body's bytes.
      String mineUrl = Wishlist.mineUrl(hub);
      try {
        wishlist.load(body);
      } catch (WishlistException e) {
        System.err.println("mine response refused: " + e.getMessage());  // "invalid json"
      }

      // 2. Draw the list.
      boolean wished = wishlist.isWished(Kind.TRACK, "trk-0099");

      // 3. The listener taps the heart: toggle locally, then tell the hub.
      boolean nowWished = wishlist.toggle(Kind.TRACK, "trk-0099", "Song", "Singer");
      WishRequest request =
          Wishlist.wishRequest(hub, nowWished, Kind.TRACK, "trk-0099", "Song", "Singer");
      // POST request.getBody() to request.getUrl() with Content-Type request.getContentType();
      // if that fails, toggle again to undo the local change.

      // 4. Keep or inspect the list: the export loads back into the same items.
      String export = wishlist.exportJson();

      // 5. Save it as it is, UTF-8 bytes (exportJsonBytes() gives the same
      //    array), with no String made on the way; load(bytes) reads it back.
      try (OutputStream out = Files.newOutputStream(saved)) {
        wishlist.writeJson(out);
      }
      // [road]
      System.out.println(mineUrl);
      System.out.println(wished + " -> " + nowWished);
      System.out.println(request.getMethod() + " " + request.getUrl() + " " + request.getContentType());
      System.out.println(request.getBody());
      System.out.println(export);
      try (Wishlist back = new Wishlist()) {
        System.out.println("saved " + back.load(Files.readAllBytes(saved)) + " items");
      }
    } finally {
      Files.delete(saved);
    }
  }
}
