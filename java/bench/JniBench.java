import com.quenlarorvanta.wishlist.Kind;
import com.quenlarorvanta.wishlist.Wishlist;
import java.nio.charset.StandardCharsets;

/**
 * Times the Java API over the same responses as the C benchmark suite
 * (bench/bench.cpp): load(byte[]), load(String), exportJson() and
 * isWished() hits, per call, medians of several rounds. Compare with
 * BM_Load, BM_Export and BM_IsWishedHit at the same sizes.
 *
 *   java -Djava.library.path=... -cp JAR:. JniBench [N...]
 */
public final class JniBench {
  private static final String[] KINDS = {"track", "album", "artist", "playlist"};

  static String itemId(long i) {
    return String.format("mb-%08x-d386-4246-a51d-%012x", (i * 2654435761L) & 0xffffffffL, i);
  }

  static String response(int n) {
    StringBuilder out = new StringBuilder("{\"items\":[");
    for (int i = 0; i < n; i++) {
      if (i > 0) out.append(',');
      out.append("{\"kind\":\"").append(KINDS[i % 4]).append("\",\"itemId\":\"").append(itemId(i))
          .append("\",\"title\":\"Title of item ").append(i).append("\",\"artist\":\"Artist ")
          .append(i % 977).append("\"}");
    }
    return out.append("]}").toString();
  }

  interface Op {
    void run() throws Exception;
  }

  /** Median nanoseconds per call of op over rounds of reps calls. */
  static double time(int rounds, int reps, Op op) throws Exception {
    double[] t = new double[rounds];
    for (int r = 0; r < rounds; r++) {
      long t0 = System.nanoTime();
      for (int i = 0; i < reps; i++) op.run();
      t[r] = (System.nanoTime() - t0) / (double) reps;
    }
    java.util.Arrays.sort(t);
    return t[rounds / 2];
  }

  public static void main(String[] args) throws Exception {
    int[] sizes = args.length > 0 ? new int[args.length] : new int[] {1000, 10000, 100000};
    for (int i = 0; i < args.length; i++) sizes[i] = Integer.parseInt(args[i]);
    System.out.println("HotSpot " + System.getProperty("java.vm.version"));
    for (int n : sizes) {
      final String text = response(n);
      final byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
      try (Wishlist w = new Wishlist()) {
        int reps = Math.max(1, 2000000 / n);
        for (int i = 0; i < 3; i++) time(3, reps, () -> w.load(bytes));  // warm-up
        double loadBytes = time(9, reps, () -> w.load(bytes));
        double loadString = time(9, reps, () -> w.load(text));
        double export = time(9, reps, () -> w.exportJson());
        final String[] ids = new String[4096];
        final Kind[] kinds = new Kind[4096];
        java.util.Random rng = new java.util.Random(n);
        for (int i = 0; i < ids.length; i++) {
          int k = rng.nextInt(n);
          ids[i] = itemId(k);
          kinds[i] = Kind.values()[k % 4];
        }
        final int[] at = {0};
        for (int i = 0; i < 3; i++) {
          time(3, 100000, () -> w.isWished(kinds[at[0] & 4095], ids[at[0]++ & 4095]));
        }
        double hit = time(9, 200000, () -> {
          if (!w.isWished(kinds[at[0] & 4095], ids[at[0]++ & 4095])) throw new AssertionError();
        });
        // The call itself, without strings: synchronized + JNI transition.
        final int[] sink = {0};
        for (int i = 0; i < 3; i++) time(3, 100000, () -> sink[0] += w.count());
        double count = time(9, 200000, () -> sink[0] += w.count());
        System.out.printf(
            "n=%d load(byte[]) %.1f us  load(String) %.1f us  exportJson %.1f us  "
                + "isWished %.0f ns  count %.0f ns%n",
            n, loadBytes / 1e3, loadString / 1e3, export / 1e3, hit, count);
      }
    }
  }
}
