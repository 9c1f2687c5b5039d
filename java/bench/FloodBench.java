import com.quenlarorvanta.wishlist.Wishlist;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;

/**
 * Times loads of crafted responses through the Java API against responses of
 * random ids of the same length, in the same rounds and in alternating order:
 * for each family of tests/support/colliding_ids.h, 100,000 distinct members,
 * and 97 members repeated to 100,000 entries. The bodies are written by
 * bench/flood_bodies.cpp. Each load goes into a fresh native context, as
 * every {@code load} does. Prints the medians and the crafted load's time as
 * a multiple of the random one's, with the spread of that ratio over rounds.
 *
 *   tarvo_flood_bodies DIR
 *   java -Djava.library.path=LIBDIRS -cp JAR:CLASSES FloodBench DIR [ROUNDS]
 */
public final class FloodBench {
  private static final String[] FAMILIES = {"first_window", "last_window", "zero_hash", "grouped"};

  static double median(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s[s.length / 2];
  }

  static double time(Wishlist w, byte[] body) throws Exception {
    long t0 = System.nanoTime();
    w.load(body);
    return (System.nanoTime() - t0) / 1e6;
  }

  public static void main(String[] args) throws Exception {
    Path dir = Paths.get(args[0]);
    int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 15;
    System.out.println(System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version"));
    for (String family : FAMILIES) {
      for (String shape : new String[] {"", "-dups"}) {
        byte[] crafted = Files.readAllBytes(dir.resolve(family + shape + ".json"));
        byte[] random = Files.readAllBytes(dir.resolve(family + shape + "-random.json"));
        try (Wishlist w = new Wishlist()) {
          double[] c = new double[rounds];
          double[] r = new double[rounds];
          double[] ratio = new double[rounds];
          for (int k = -5; k < rounds; k++) {  // five rounds to warm up
            boolean craftedFirst = (k & 1) == 0;
            double tc = craftedFirst ? time(w, crafted) : 0;
            double tr = time(w, random);
            if (!craftedFirst) tc = time(w, crafted);
            if (k >= 0) {
              c[k] = tc;
              r[k] = tr;
              ratio[k] = tc / tr;
            }
          }
          double[] sorted = ratio.clone();
          Arrays.sort(sorted);
          System.out.printf("%-13s %-9s crafted %7.2f ms  random %7.2f ms  x_random %.2f (%.2f to %.2f)%n",
              family, shape.isEmpty() ? "distinct" : "dups", median(c), median(r), median(ratio),
              sorted[0], sorted[rounds - 1]);
        }
      }
    }
  }
}
