import com.quenlarorvanta.wishlist.Kind;
import com.quenlarorvanta.wishlist.Wishlist;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.EnumMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * Times the Java API over the same responses as the C benchmark suite
 * (bench/bench.cpp), medians of several rounds, each figure beside its
 * baseline in the same run:
 *   - load(byte[]); load(String) against String.getBytes(UTF_8) + load(byte[]);
 *     exportJson(); items();
 *   - the export as bytes, exportJsonBytes() and writeJson() to a stream that
 *     keeps nothing, against exportJson(), in turn within each round, for
 *     items of each of bench/responses.h's three shapes of text;
 *   - lookups of pages of 1 to 200 freshly made ids of one kind:
 *     wishedAmong() (one call a page), isWished() (one call an id) and
 *     HashSet<String>.contains on a set of the ids of that kind (one set per
 *     kind) with the same kind of fresh strings, and the bare native
 *     crossing (getCount());
 *   - the longest isWished() on one thread while another loads 40,000 items
 *     again and again, against the time of one load (meaningful with a spare
 *     core: not under taskset to one core).
 *
 * From the top of the source tree, with a build in build/ (the integration
 * guide's and the Javadoc's figures come from this command):
 *
 *   javac -d /tmp/jb -cp build/java/quenlar-orvanta-wishlist.jar java/bench/JniBench.java
 *   taskset -c 12 java -Djava.library.path=build/src:build/java \
 *     -cp build/java/quenlar-orvanta-wishlist.jar:/tmp/jb JniBench
 *
 * Arguments, if any, are the wishlist sizes (default 1000 10000 100000),
 * after --lookups for the lookups alone (as to compare two builds of the
 * glue, each in the directory that java.library.path names), or after
 * --exports for the exports alone.
 */
public final class JniBench {
  private static final String[] KINDS = {"track", "album", "artist", "playlist"};

  static String itemId(long i) {
    return String.format("mb-%08x-d386-4246-a51d-%012x", (i * 2654435761L) & 0xffffffffL, i);
  }

  // The texts of titles and artists in bench/responses.h's three shapes:
  // ASCII with no escape, four escapes and an e-acute, CJK with an em dash.
  static final String[] SHAPES = {"realistic", "escaped", "non-ASCII"};
  static final String[] TITLES = {
    "Title of item ", "\\\"Quoted\\\" \\\\ title\\n ",
    "\u6771\u4eac\u4e8b\u5909 \u2014 \u7fa4\u9752\u65e5\u548c "};
  static final String[] ARTISTS = {"Artist ", "Caf\u00e9 ", "Beyonc\u00e9 "};

  static String response(int n) {
    return response(n, 0);
  }

  static String response(int n, int shape) {
    StringBuilder out = new StringBuilder("{\"items\":[");
    for (int i = 0; i < n; i++) {
      if (i > 0) out.append(',');
      out.append("{\"kind\":\"").append(KINDS[i % 4]).append("\",\"itemId\":\"").append(itemId(i))
          .append("\",\"title\":\"").append(TITLES[shape]).append(i).append("\",\"artist\":\"")
          .append(ARTISTS[shape]).append(i % 977).append("\"}");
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
    List<String> rest = new ArrayList<String>(Arrays.asList(args));
    final boolean lookupsOnly = rest.remove("--lookups");
    final boolean exportsOnly = rest.remove("--exports");
    int[] sizes = rest.isEmpty() ? new int[] {1000, 10000, 100000} : new int[rest.size()];
    for (int i = 0; i < rest.size(); i++) sizes[i] = Integer.parseInt(rest.get(i));
    System.out.println(System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version"));
    for (int n : sizes) {
      final String text = response(n);
      final byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
      try (Wishlist w = new Wishlist()) {
        int reps = Math.max(1, 2000000 / n);
        if (lookupsOnly || exportsOnly) {
          w.load(bytes);
          System.out.println("n=" + n);
          if (lookupsOnly) lookups(w, n);
          if (exportsOnly) exports(w, n, reps);
          continue;
        }
        double loadBytes = warmAndTime(reps, () -> w.load(bytes));
        double loadString = warmAndTime(reps, () -> w.load(text));
        double getBytesLoad =
            warmAndTime(reps, () -> w.load(text.getBytes(StandardCharsets.UTF_8)));
        double export = warmAndTime(reps, () -> w.exportJson());
        double items = warmAndTime(Math.max(1, reps / 4), () -> sink += w.items().size());

        System.out.printf(
            "n=%d  load(byte[]) %.1f us (%.3f us an item)  load(String) %.1f us  "
                + "getBytes+load %.1f us  exportJson %.1f us  items %.1f us (%.3f us an item)%n",
            n, loadBytes / 1e3, loadBytes / 1e3 / n, loadString / 1e3, getBytesLoad / 1e3,
            export / 1e3, items / 1e3, items / 1e3 / n);
        exports(w, n, reps);
        w.load(bytes);
        lookups(w, n);
      }
    }
    if (!lookupsOnly && !exportsOnly) longestReadDuringLoads();
  }

  /** A stream that keeps nothing: what writeJson() costs of its own. */
  static final OutputStream DISCARD = new OutputStream() {
    @Override
    public void write(int b) {
      sink += b;
    }

    @Override
    public void write(byte[] b, int off, int len) {
      sink += len + b[off];
    }
  };

  /**
   * For n items of each shape: exportJson(), exportJsonBytes() and
   * writeJson() over reps calls each, in turn within each of 15 rounds (the
   * order reversed every other round); the medians, and the ratios to
   * exportJson() taken within each round, with their median and range over
   * the rounds.
   */
  static void exports(Wishlist w, int n, int reps) throws Exception {
    for (int shape = 0; shape < SHAPES.length; shape++) {
      w.load(response(n, shape).getBytes(StandardCharsets.UTF_8));
      System.out.printf("       export, %-9s ", SHAPES[shape]);
      exports(w, reps);
    }
  }

  static void exports(Wishlist w, int reps) throws Exception {
    Op[] ops = {
      () -> sink += w.exportJson().length(),
      () -> sink += w.exportJsonBytes().length,
      () -> w.writeJson(DISCARD),
    };
    for (Op op : ops) time(5, reps, op);
    final int rounds = 15;
    double[][] t = new double[ops.length][rounds];
    for (int r = 0; r < rounds; r++) {
      for (int j = 0; j < ops.length; j++) {
        int at = r % 2 == 0 ? j : ops.length - 1 - j;
        t[at][r] = time(1, reps, ops[at]);
      }
    }
    System.out.printf(
        "exportJson %.1f us, exportJsonBytes %.1f us, writeJson %.1f us  "
            + "(exportJsonBytes / exportJson %s, writeJson / exportJson %s)%n",
        median(t[0]) / 1e3, median(t[1]) / 1e3, median(t[2]) / 1e3, spread(t[1], t[0]),
        spread(t[2], t[0]));
  }

  // Ids a round: their fresh strings (some 200 KB) are still in the cache
  // when they are looked up, as a page's are right after the screen made them.
  static final int BATCH = 2000;

  /** Fresh strings of the given ids: new objects, no hash computed yet. */
  static String[] fresh(char[][] ids) {
    String[] out = new String[ids.length];
    for (int i = 0; i < ids.length; i++) out[i] = new String(ids[i]);
    return out;
  }

  /** The fresh ids in pages of p, as a screen holds them: ArrayLists. */
  static List<List<String>> pages(String[] ids, int p) {
    List<List<String>> out = new ArrayList<List<String>>();
    for (int at = 0; at + p <= ids.length; at += p) {
      out.add(new ArrayList<String>(Arrays.asList(ids).subList(at, at + p)));
    }
    return out;
  }

  interface Lookup {
    boolean[] page(List<String> ids);
  }

  /** Folds every answer of a page into one number, so that none can be left uncomputed. */
  static int consume(boolean[] answers) {
    int h = answers.length;
    for (boolean b : answers) h = 31 * h + (b ? 1 : 0);
    return h;
  }

  /** Nanoseconds per id of look over every page of fresh strings of ids. */
  static double perId(char[][] ids, int p, Lookup look) {
    List<List<String>> pages = pages(fresh(ids), p);
    int h = 0;
    long t0 = System.nanoTime();
    for (List<String> page : pages) h += consume(look.page(page));
    long t = System.nanoTime() - t0;
    sink += h;
    return t / (double) (pages.size() * p);
  }

  /**
   * Lookups of a page of rows: pages of 1 to 200 ids of tracks, half of them
   * wished, in random order, each id a fresh string as a row binds it, by
   * wishedAmong (one crossing a page), by isWished (one an id) and by the
   * peer a careful engineer would write instead: a HashSet per kind, of the
   * ids of that kind (the lookups are of one kind: the set of the tracks,
   * a quarter of the items); and getCount(), the bare crossing. Every
   * answer is read. Rounds alternate the order of the three; the ratios are
   * taken within each round, and their median and range over the rounds
   * are printed.
   */
  static void lookups(Wishlist w, int n) throws Exception {
    final Map<Kind, Set<String>> byKind = new EnumMap<Kind, Set<String>>(Kind.class);
    for (Kind k : Kind.values()) byKind.put(k, new HashSet<String>());
    List<Integer> tracks = new ArrayList<Integer>();
    for (int i = 0; i < n; i++) {
      byKind.get(Kind.fromWireName(KINDS[i % 4])).add(itemId(i));
      if (i % 4 == 0) tracks.add(i);
    }
    java.util.Random rng = new java.util.Random(n);
    final char[][] ids = new char[BATCH][];
    for (int i = 0; i < BATCH; i++) {
      int k = tracks.get(rng.nextInt(tracks.size()));
      ids[i] = itemId(rng.nextBoolean() ? k : n + k).toCharArray();  // a hit or a miss
    }
    Lookup among = page -> w.wishedAmong(Kind.TRACK, page);
    Lookup each = page -> {
      boolean[] out = new boolean[page.size()];
      for (int i = 0; i < out.length; i++) out[i] = w.isWished(Kind.TRACK, page.get(i));
      return out;
    };
    Lookup inSet = page -> {
      Set<String> set = byKind.get(Kind.TRACK);
      boolean[] out = new boolean[page.size()];
      for (int i = 0; i < out.length; i++) out[i] = set.contains(page.get(i));
      return out;
    };
    final int[] sizes = {1, 20, 50, 200};
    // Every page size and way first, so that the compiler has seen them all.
    for (int r = 0; r < 100; r++) {
      for (int p : sizes) {
        for (Lookup look : new Lookup[] {among, each, inSet}) perId(ids, p, look);
      }
    }
    for (int p : sizes) {
      final int rounds = 31;
      double[][] t = new double[3][rounds];
      double[] crossing = new double[rounds];
      for (int r = 0; r < rounds; r++) {
        Lookup[] order = r % 2 == 0 ? new Lookup[] {among, each, inSet}
                                    : new Lookup[] {inSet, each, among};
        double[] got = new double[3];
        for (int j = 0; j < 3; j++) {
          got[r % 2 == 0 ? j : 2 - j] = perId(ids, p, order[j]);
        }
        double c = time(1, 20000, () -> sink += w.getCount());
        for (int j = 0; j < 3; j++) t[j][r] = got[j];
        crossing[r] = c;
      }
      System.out.printf(
          "       page of %3d: wishedAmong %.1f ns an id, isWished %.1f, HashSet of the kind %.1f, "
              + "getCount %.1f  (wishedAmong / HashSet %s, isWished / getCount %s)%n",
          p, median(t[0]), median(t[1]), median(t[2]), median(crossing),
          spread(t[0], t[2]), spread(t[1], crossing));
    }
  }

  static double median(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s[s.length / 2];
  }

  /** The median of a[r] / b[r] over the rounds r, and its range. */
  static String spread(double[] a, double[] b) {
    double[] q = new double[a.length];
    for (int r = 0; r < a.length; r++) q[r] = a[r] / b[r];
    double[] s = q.clone();
    Arrays.sort(s);
    return String.format("%.2f, %.2f-%.2f", s[s.length / 2], s[0], s[s.length - 1]);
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
