import com.quenlarorvanta.wishlist.Kind;
import com.quenlarorvanta.wishlist.Wishlist;
import java.nio.charset.StandardCharsets;
import java.util.HashSet;
import java.util.Set;

/**
 * Times the Java API over the same responses as the C benchmark suite
 * (bench/bench.cpp), medians of several rounds, each figure beside its
 * baseline in the same run:
 *   - load(byte[]); load(String) against String.getBytes(UTF_8) + load(byte[]);
 *     exportJson(); items();
 *   - isWished() of freshly made strings, hits and misses, against
 *     HashSet<String>.contains of the same fresh strings, and against the
 *     bare native crossing (getCount());
 *   - the longest isWished() on one thread while another loads 40,000 items
 *     again and again, against the time of one load.
 *
 *   java -Djava.library.path=LIBDIRS -cp JAR:CLASSES JniBench [N...]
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

  static double warmAndTime(int reps, Op op) throws Exception {
    time(5, reps, op);
    return time(9, reps, op);
  }

  static volatile int sink;

  public static void main(String[] args) throws Exception {
    int[] sizes = args.length > 0 ? new int[args.length] : new int[] {1000, 10000, 100000};
    for (int i = 0; i < args.length; i++) sizes[i] = Integer.parseInt(args[i]);
    System.out.println(System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version"));
    for (int n : sizes) {
      final String text = response(n);
      final byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
      try (Wishlist w = new Wishlist()) {
        int reps = Math.max(1, 2000000 / n);
        double loadBytes = warmAndTime(reps, () -> w.load(bytes));
        double loadString = warmAndTime(reps, () -> w.load(text));
        double getBytesLoad =
            warmAndTime(reps, () -> w.load(text.getBytes(StandardCharsets.UTF_8)));
        double export = warmAndTime(reps, () -> w.exportJson());
        double items = warmAndTime(Math.max(1, reps / 4), () -> sink += w.items().size());

        Set<String> set = new HashSet<String>();
        for (int i = 0; i < n; i++) set.add(itemId(i));
        final char[][] hit = new char[4096][];
        final char[][] miss = new char[4096][];
        final Kind[] kinds = new Kind[4096];
        java.util.Random rng = new java.util.Random(n);
        for (int i = 0; i < hit.length; i++) {
          int k = rng.nextInt(n);
          hit[i] = itemId(k).toCharArray();
          miss[i] = itemId(n + k).toCharArray();
          kinds[i] = Kind.values()[k % 4];
        }
        final int[] at = {0};
        double wishedHit = warmAndTime(200000, () -> {
          int i = at[0]++ & 4095;
          if (!w.isWished(kinds[i], new String(hit[i]))) throw new AssertionError();
        });
        double wishedMiss = warmAndTime(200000, () -> {
          int i = at[0]++ & 4095;
          if (w.isWished(kinds[i], new String(miss[i]))) throw new AssertionError();
        });
        double setHit = warmAndTime(200000, () -> {
          if (!set.contains(new String(hit[at[0]++ & 4095]))) throw new AssertionError();
        });
        double setMiss = warmAndTime(200000, () -> {
          if (set.contains(new String(miss[at[0]++ & 4095]))) throw new AssertionError();
        });
        double count = warmAndTime(200000, () -> sink += w.getCount());
        System.out.printf(
            "n=%d  load(byte[]) %.1f us  load(String) %.1f us  getBytes+load %.1f us  "
                + "exportJson %.1f us  items %.1f us%n"
                + "       isWished hit %.0f ns miss %.0f ns  HashSet hit %.0f ns miss %.0f ns  "
                + "(HashSet / isWished: hit %.2f miss %.2f)  getCount %.0f ns%n",
            n, loadBytes / 1e3, loadString / 1e3, getBytesLoad / 1e3, export / 1e3, items / 1e3,
            wishedHit, wishedMiss, setHit, setMiss, setHit / wishedHit, setMiss / wishedMiss, count);
      }
    }
    longestReadDuringLoads();
  }

  static void longestReadDuringLoads() throws Exception {
    final byte[] body = response(40000).getBytes(StandardCharsets.UTF_8);
    try (Wishlist w = new Wishlist()) {
      double load = warmAndTime(10, () -> w.load(body)) / 1e6;
      final boolean[] stop = {false};
      Thread loader = new Thread(() -> {
        try {
          while (true) {
            synchronized (stop) {
              if (stop[0]) return;
            }
            w.load(body);
          }
        } catch (Exception e) {
          throw new RuntimeException(e);
        }
      });
      loader.start();
      long worst = 0;
      String id = itemId(7);
      for (long end = System.nanoTime() + 3000000000L; System.nanoTime() < end; ) {
        long t0 = System.nanoTime();
        w.isWished(Kind.ARTIST, id);
        worst = Math.max(worst, System.nanoTime() - t0);
      }
      synchronized (stop) {
        stop[0] = true;
      }
      loader.join();
      System.out.printf(
          "one load of 40,000 items %.2f ms; longest isWished during 3 s of loads %.3f ms (%.3f of a load)%n",
          load, worst / 1e6, worst / 1e6 / load);
    }
  }
}
