package com.quenlarorvanta.wishlist;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import org.json.JSONArray;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class WishlistTest {
  private static final String HUB = "https://hub.example";

  private static byte[] sample() throws Exception {
    return Files.readAllBytes(Paths.get(System.getProperty("tarvo.sample")));
  }

  private static byte[] utf8(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  @Test
  void roadOfOneWish() throws Exception {
    try (Wishlist w = new Wishlist()) {
      assertEquals(5, w.load(sample()));
      assertTrue(w.isWished(Kind.ARTIST, "art-77"));
      assertFalse(w.isWished(Kind.TRACK, "trk-0099"));

      boolean add = w.toggle(Kind.TRACK, "trk-0099", "Song", "Singer");
      assertTrue(add);
      assertTrue(w.isWished(Kind.TRACK, "trk-0099"));
      assertEquals(6, w.getCount());

      WishRequest r = Wishlist.wishRequest(HUB + "/", add, Kind.TRACK, "trk-0099", "Song", "Singer");
      assertEquals(
          "{\"method\":\"POST\",\"url\":\"https://hub.example/wishlist/api/wish\","
              + "\"contentType\":\"application/json\",\"body\":\"{\\\"op\\\":\\\"add\\\","
              + "\\\"kind\\\":\\\"track\\\",\\\"itemId\\\":\\\"trk-0099\\\",\\\"title\\\":"
              + "\\\"Song\\\",\\\"artist\\\":\\\"Singer\\\"}\"}",
          r.getJson());
      assertEquals("POST", r.getMethod());
      assertEquals("https://hub.example/wishlist/api/wish", r.getUrl());
      assertEquals("application/json", r.getContentType());
      assertEquals(
          "{\"op\":\"add\",\"kind\":\"track\",\"itemId\":\"trk-0099\",\"title\":\"Song\","
              + "\"artist\":\"Singer\"}",
          r.getBody());

      String export = w.exportJson();
      assertTrue(export.startsWith("{\"total\":6,\"items\":[{\"kind\":\"album\""), export);
      assertTrue(
          export.endsWith(
              "{\"kind\":\"track\",\"itemId\":\"trk-0099\",\"title\":\"Song\",\"artist\":\"Singer\"}]}"),
          export);
      try (Wishlist back = new Wishlist()) {
        assertEquals(6, back.load(export));
        assertEquals(export, back.exportJson());
      }

      assertFalse(w.toggle(Kind.TRACK, "trk-0099", null, null));
      assertEquals(5, w.getCount());
      assertEquals("https://hub.example/wishlist/api/mine", Wishlist.mineUrl(HUB + "//"));
    }
  }

  @Test
  void versionAndSelfTest() {
    assertEquals("1.0.0", Wishlist.version());
    assertEquals(0, Wishlist.selfTest());
    assertTrue(Wishlist.mineUrl(null).endsWith("/wishlist/api/mine"));
    assertEquals(Wishlist.mineUrl(null), Wishlist.mineUrl(""));
  }

  /** Each kind crosses by its value to the glue's text, which the library takes as that kind. */
  @Test
  void kindsCrossAsTheirWireNames() throws Exception {
    assertEquals(
        Arrays.asList("track", "album", "artist", "playlist"),
        Arrays.asList(
            Kind.TRACK.getWireName(), Kind.ALBUM.getWireName(), Kind.ARTIST.getWireName(),
            Kind.PLAYLIST.getWireName()));
    try (Wishlist w = new Wishlist()) {
      for (Kind k : Kind.values()) {
        assertEquals(k, Kind.fromWireName(k.getWireName()));
        JSONObject body =
            new JSONObject(Wishlist.wishRequest(HUB, true, k, "x", null, null).getBody());
        assertEquals(k.getWireName(), body.getString("kind"));
        assertTrue(w.toggle(k, "x", null, null));
      }
      JSONArray items = new JSONObject(w.exportJson()).getJSONArray("items");
      for (Kind k : Kind.values()) {
        assertEquals(k.getWireName(), items.getJSONObject(k.ordinal()).getString("kind"));
        assertTrue(w.isWished(k, "x"));
      }
    }
    assertThrows(IllegalArgumentException.class, () -> Kind.fromWireName("Track"));
    assertThrows(NullPointerException.class, () -> Kind.fromWireName(null));
  }

  /** Bodies the library refuses: each keeps the items and says why. */
  @Test
  void refusedBodiesKeepTheItems() throws Exception {
    byte[] valid = utf8("{\"tracks\":[\"a\"]}");
    byte[] withNul = Arrays.copyOf(valid, valid.length + 1);  // a C terminator counted in
    List<byte[]> bodies =
        Arrays.asList(new byte[0], utf8("["), utf8("{\"tracks\":[\"a\"],}"), withNul,
            // Looks like JSON, but an escaped lone surrogate is no text.
            utf8("{\"tracks\":[{\"itemId\":\"a\",\"title\":\"\\ud800\"}]}"),
            new byte[] {(byte) 0xef, (byte) 0xbb, (byte) 0xbf, '[', ']'},
            new byte[] {'[', '"', (byte) 0xff, '"', ']'});
    try (Wishlist w = new Wishlist()) {
      assertEquals(5, w.load(sample()));
      for (byte[] body : bodies) {
        WishlistException e = assertThrows(WishlistException.class, () -> w.load(body));
        assertEquals("invalid json", e.getMessage());
        assertEquals(5, w.getCount());
      }
      // A lone surrogate has no UTF-8 form: refused, never sent as '?'.
      for (String body : new String[] {"{\"tracks\":[\"a\ud800\"]}", "[\"\udc00b\"]",
          "[\"\udfff\ud800\"]", "[\"a\"]\ud83c"}) {
        assertThrows(IllegalArgumentException.class, () -> w.load(body), body);
        assertEquals(5, w.getCount());
      }
      assertEquals(1, w.load(valid));
      assertEquals(0, w.load("{\"error\":\"unauthorized\"}"));
    }
  }

  @Test
  void badArgumentsThrowAndChangeNothing() throws Exception {
    try (Wishlist w = new Wishlist()) {
      w.toggle(Kind.ALBUM, "keep", "T", "A");
      List<Class<? extends Throwable>> want = new ArrayList<Class<? extends Throwable>>();
      List<Executable> calls = new ArrayList<Executable>();
      want.add(NullPointerException.class);
      calls.add(() -> w.load((byte[]) null));
      want.add(NullPointerException.class);
      calls.add(() -> w.load((String) null));
      want.add(NullPointerException.class);
      calls.add(() -> w.isWished(null, "a"));
      want.add(NullPointerException.class);
      calls.add(() -> w.isWished(Kind.TRACK, null));
      want.add(NullPointerException.class);
      calls.add(() -> w.toggle(null, "a", "", ""));
      want.add(NullPointerException.class);
      calls.add(() -> w.toggle(Kind.TRACK, null, "", ""));
      want.add(IllegalArgumentException.class);
      calls.add(() -> w.toggle(Kind.TRACK, "", "", ""));
      want.add(IllegalArgumentException.class);
      calls.add(() -> w.isWished(Kind.TRACK, ""));
      want.add(IllegalArgumentException.class);
      calls.add(() -> Wishlist.wishRequest(HUB, true, Kind.TRACK, "", null, null));
      want.add(NullPointerException.class);
      calls.add(() -> Wishlist.wishRequest(HUB, true, null, "a", null, null));
      want.add(IllegalArgumentException.class);
      calls.add(() -> Wishlist.mineUrl("https://h\u0000ub"));
      for (int i = 0; i < calls.size(); i++) {
        assertThrows(want.get(i), calls.get(i), "call " + i);
      }
      assertEquals(1, w.getCount());
      assertTrue(w.isWished(Kind.ALBUM, "keep"));
    }
  }

  /** Strings that break glue built on modified UTF-8 or on C strings. */
  @Test
  void stringsCrossAsRealUtf8() throws Exception {
    StringBuilder big = new StringBuilder();
    while (big.length() < 10 << 20) big.append("t\u00e9\ud83c\udfb5");
    String[][] accepted = {
      // id, title, artist
      {"trk-\ud83c\udfb5", "\ud83c\udfb5 Emoji \ud834\udd1e", "\u00c4rtist"},
      {"\u00fcn\u00efc\u00f6d\u00e9-\u65e5\u672c", "T\u00edtulo", ""},
      {"trk-quote\"back\\slash\ttab", "\u0001\u001f", "/\u007f"},
      {"trk-ctl", "a\bb\fc\nd\re", "\u001e\\u0041"},
      {"trk-big", big.toString(), "A"},
    };
    String[][] refused = {
      {"trk-7\u0000x", "T", "A"},
      {"trk-8", "T\u0000", "A"},
      {"trk-9", "T", "\u0000"},
      {"trk-\ud800", "T", "A"},
      {"trk-a", "\udc00", "A"},
      {"trk-b", "T", "x\ud83c"},
    };
    try (Wishlist w = new Wishlist()) {
      for (String[] c : accepted) {
        assertTrue(w.toggle(Kind.TRACK, c[0], c[1], c[2]));
        assertTrue(w.isWished(Kind.TRACK, c[0]));
      }
      for (String[] c : refused) {
        assertThrows(IllegalArgumentException.class, () -> w.toggle(Kind.TRACK, c[0], c[1], c[2]));
        assertThrows(
            IllegalArgumentException.class,
            () -> Wishlist.wishRequest(HUB, true, Kind.TRACK, c[0], c[1], c[2]));
      }
      assertEquals(accepted.length, w.getCount());
      // Distinct ids that share a prefix up to U+0000 never merge.
      assertFalse(w.isWished(Kind.TRACK, "trk-7"));

      JSONArray items = new JSONObject(w.exportJson()).getJSONArray("items");
      List<WishItem> listed = w.items();
      for (int i = 0; i < accepted.length; i++) {
        JSONObject item = items.getJSONObject(i);
        assertEquals(accepted[i][0], item.getString("itemId"));
        assertEquals(accepted[i][1], item.getString("title"));
        assertEquals(accepted[i][2], item.getString("artist"));
        assertEquals(
            new WishItem(Kind.TRACK, accepted[i][0], accepted[i][1], accepted[i][2]), listed.get(i));
      }
      for (String[] c : accepted) {
        JSONObject body = new JSONObject(
            Wishlist.wishRequest(HUB, false, Kind.TRACK, c[0], c[1], c[2]).getBody());
        assertEquals(c[0], body.getString("itemId"));
        assertEquals(c[1], body.getString("title"));
        assertEquals(c[2], body.getString("artist"));
      }
      // The same texts through the byte[] and String loads.
      String export = w.exportJson();
      try (Wishlist a = new Wishlist(); Wishlist b = new Wishlist()) {
        assertEquals(accepted.length, a.load(utf8(export)));
        assertEquals(accepted.length, b.load(export));
        assertEquals(export, a.exportJson());
        assertEquals(export, b.exportJson());
      }
      assertArrayEquals(utf8(export), utf8(w.exportJson()));
    }
  }

  /** A closed instance is told before any argument is looked at. */
  @Test
  void closeIsIdempotentAndLaterCallsThrow() {
    Wishlist w = new Wishlist();
    w.close();
    w.close();
    List<Executable> calls =
        Arrays.<Executable>asList(
            () -> w.load(utf8("[]")),
            () -> w.load("[]"),
            () -> w.load((byte[]) null),
            () -> w.load((String) null),
            () -> w.isWished(Kind.TRACK, "a"),
            () -> w.isWished(null, null),
            w::getCount,
            () -> w.toggle(Kind.TRACK, "a", null, null),
            () -> w.toggle(null, "", null, null),
            w::exportJson,
            w::exportJsonBytes,
            () -> w.writeJson(new ByteArrayOutputStream()),
            () -> w.writeJson(null),
            w::items);
    for (Executable call : calls) assertThrows(IllegalStateException.class, call);
  }

  /** Characters beyond the Basic Multilingual Plane, in every text argument. */
  @Test
  void fourByteFormsCrossEveryArgument() throws Exception {
    int[] codePoints = {0x10000, 0x10ffff, 0x20000, 0x2a6d6, 0x3ffff, 0x100000};
    try (Wishlist w = new Wishlist()) {
      for (int cp : codePoints) {
        String s = "<" + new String(Character.toChars(cp)) + ">";
        byte[] want = utf8(s);
        assertEquals(6, want.length, Integer.toHexString(cp));
        assertTrue(w.toggle(Kind.TRACK, s, s, s));
        assertTrue(w.isWished(Kind.TRACK, s));
        WishRequest r = Wishlist.wishRequest("https://" + s, true, Kind.ALBUM, s, s, s);
        JSONObject body = new JSONObject(r.getBody());
        for (String member : new String[] {"itemId", "title", "artist"}) {
          assertArrayEquals(want, utf8(body.getString(member)), member);
        }
        assertEquals("https://" + s + "/wishlist/api/wish", r.getUrl());
        assertEquals("https://" + s + "/wishlist/api/mine", Wishlist.mineUrl("https://" + s));
      }
      String export = w.exportJson();
      List<WishItem> items = w.items();
      try (Wishlist back = new Wishlist()) {
        assertEquals(codePoints.length, back.load(export));
        assertEquals(items, back.items());
      }
      for (int i = 0; i < codePoints.length; i++) {
        String s = "<" + new String(Character.toChars(codePoints[i])) + ">";
        assertEquals(new WishItem(Kind.TRACK, s, s, s), items.get(i));
      }
    }
  }

  /**
   * The export as bytes: exactly exportJson()'s UTF-8, a new array each
   * time, loading back into the same items; and writeJson() writes those
   * bytes with no lock of the wishlist held, so that the stream's code may
   * use it (here on the stream's own thread, which the monitor would let in
   * all the same), and passes the stream's IOException on.
   */
  @Test
  void theExportAsBytes() throws Exception {
    final Wishlist w = new Wishlist();
    try {
      w.load(sample());
      w.toggle(Kind.TRACK, "trk-\ud83c\udfb5\"\u00e9", "T\u0001\u65e5", "\\");
      final byte[] want = utf8(w.exportJson());
      byte[] bytes = w.exportJsonBytes();
      assertArrayEquals(want, bytes);
      bytes[0] = 'x';
      assertArrayEquals(want, w.exportJsonBytes());
      try (Wishlist back = new Wishlist()) {
        assertEquals(6, back.load(want));
        assertArrayEquals(want, back.exportJsonBytes());
      }

      final List<String> seen = new ArrayList<String>();
      OutputStream out = new ByteArrayOutputStream() {
        @Override
        public void write(byte[] b, int off, int len) {
          assertFalse(Thread.holdsLock(w), "the wishlist's monitor is held");
          seen.add(w.getCount() + " " + w.toggle(Kind.ALBUM, "during", null, null));
          super.write(b, off, len);
        }
      };
      w.writeJson(out);
      assertArrayEquals(want, ((ByteArrayOutputStream) out).toByteArray());
      assertEquals(Arrays.asList("6 true"), seen);
      assertTrue(w.isWished(Kind.ALBUM, "during"));
      assertThrows(NullPointerException.class, () -> w.writeJson(null));

      final IOException full = new IOException("disk full");
      IOException thrown = assertThrows(IOException.class, () -> w.writeJson(new OutputStream() {
        @Override
        public void write(int b) throws IOException {
          throw full;
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
          w.close();  // the stream's code may even close it: the bytes are taken
          throw full;
        }
      }));
      assertTrue(thrown == full);
    } finally {
      w.close();
    }
  }

  @Test
  void itemsAreAnImmutableSnapshotInOrder() throws Exception {
    try (Wishlist w = new Wishlist()) {
      assertEquals(Arrays.asList(), w.items());
      w.toggle(Kind.ALBUM, "a", "T", null);
      w.toggle(Kind.TRACK, "b", null, "Ar\u00e9");
      w.toggle(Kind.ARTIST, "c", "x", "y");
      w.toggle(Kind.TRACK, "b", null, null);
      List<WishItem> items = w.items();
      assertEquals(
          Arrays.asList(new WishItem(Kind.ALBUM, "a", "T", ""), new WishItem(Kind.ARTIST, "c", "x", "y")),
          items);
      assertEquals(new WishItem(Kind.ALBUM, "a", "T", "").hashCode(), items.get(0).hashCode());
      assertFalse(items.get(0).equals(new WishItem(Kind.TRACK, "a", "T", "")));
      assertEquals("WishItem{kind=album, id=a, title=T, artist=}", items.get(0).toString());
      assertThrows(UnsupportedOperationException.class, () -> items.add(items.get(0)));
      w.toggle(Kind.PLAYLIST, "d", null, null);
      assertEquals(2, items.size());  // a snapshot: later changes do not show
      assertThrows(NullPointerException.class, () -> new WishItem(Kind.TRACK, "a", null, ""));
    }
  }

  @Test
  void wishItemsAreEqualWhenAllFourTextsAre() {
    WishItem item = new WishItem(Kind.TRACK, "id", "T", "A");
    WishItem same = new WishItem(Kind.TRACK, "id", "T", "A");
    assertEquals(item, same);
    assertEquals(item.hashCode(), same.hashCode());
    WishItem[] others = {
      new WishItem(Kind.ALBUM, "id", "T", "A"),
      new WishItem(Kind.TRACK, "id2", "T", "A"),
      new WishItem(Kind.TRACK, "id", "T2", "A"),
      new WishItem(Kind.TRACK, "id", "T", "A2"),
      new WishItem(Kind.TRACK, "id", "A", "T"),
    };
    for (WishItem other : others) {
      assertFalse(item.equals(other), other.toString());
      assertFalse(other.equals(item), other.toString());
    }
    assertFalse(item.equals(null));
    assertFalse(item.equals("WishItem{kind=track, id=id, title=T, artist=A}"));
  }

  private static byte[] body(int n) {
    StringBuilder b = new StringBuilder("{\"tracks\":[");
    for (int i = 0; i < n; i++) b.append(i > 0 ? ",\"" : "\"").append("trk-").append(i).append('"');
    return utf8(b.append("]}").toString());
  }

  /**
   * Reads and toggles on other threads go on while a load runs; they see the
   * old items, and what a toggle changed meanwhile is replaced by the load.
   */
  @Test
  void readsAndTogglesDoNotWaitForALoad() throws Exception {
    final byte[] big = body(400000);
    try (Wishlist w = new Wishlist()) {
      w.load(utf8("{\"albums\":[\"old\"]}"));
      final AtomicReference<Throwable> failure = new AtomicReference<Throwable>();
      final AtomicBoolean started = new AtomicBoolean();
      Thread loader =
          new Thread(
              () -> {
                try {
                  started.set(true);
                  w.load(big);
                } catch (Throwable e) {
                  failure.set(e);
                }
              });
      loader.start();
      while (!started.get()) Thread.yield();
      Thread.sleep(10);  // well into the load, which takes several times that
      // Reads that found the old items while the load ran: a load that
      // blocked them would leave none. Under the instance's monitor the load
      // cannot swap between the read and the toggle, so each toggle here is
      // made on the old items.
      int during = 0;
      for (int i = 0; loader.isAlive(); i++) {
        synchronized (w) {
          if (w.isWished(Kind.ALBUM, "old")) {
            assertTrue(w.toggle(Kind.PLAYLIST, "during-" + i, null, null));
            during++;
          }
        }
      }
      loader.join();
      if (failure.get() != null) throw new AssertionError(failure.get());
      assertTrue(during > 100, "reads that completed during the load: " + during);
      assertEquals(400000, w.getCount());
      assertFalse(w.isWished(Kind.ALBUM, "old"));
      assertFalse(w.isWished(Kind.PLAYLIST, "during-0"));
      assertTrue(w.isWished(Kind.TRACK, "trk-399999"));
    }
  }

  /**
   * A load swaps its items in under the instance's monitor, as every call
   * that uses the native context holds it, and parses without it: once the
   * load parses, this thread takes the monitor; the load then waits to swap,
   * and the items stay the old ones. Once the monitor is given up the load
   * swaps its items in; if the wishlist was closed meanwhile, it releases
   * what it built and throws.
   */
  @Test
  void aLoadSwapsItsItemsInUnderTheMonitor() throws Exception {
    final byte[] big = body(400000);
    for (final boolean close : new boolean[] {false, true}) {
      final Wishlist w = new Wishlist();
      w.toggle(Kind.ALBUM, "old", null, null);
      final AtomicReference<Object> outcome = new AtomicReference<Object>();
      Thread loader =
          new Thread(
              () -> {
                try {
                  outcome.set(w.load(big));
                } catch (Throwable e) {
                  outcome.set(e);
                }
              });
      loader.start();
      for (long end = System.nanoTime() + 10000000000L; !parses(loader); Thread.yield()) {
        assertTrue(loader.isAlive() && System.nanoTime() < end, "the load never parsed");
      }
      synchronized (w) {
        for (long end = System.nanoTime() + 10000000000L; !waitsForTheMonitor(loader); ) {
          assertTrue(loader.isAlive(),
              "the load ended while another thread held the monitor: " + outcome.get());
          assertTrue(System.nanoTime() < end, "the load neither waited to swap nor ended");
          Thread.sleep(1);
        }
        assertEquals(1, w.getCount());
        assertTrue(w.isWished(Kind.ALBUM, "old"));
        if (close) w.close();
      }
      loader.join();
      if (close) {
        assertTrue(outcome.get() instanceof IllegalStateException, String.valueOf(outcome.get()));
        assertThrows(IllegalStateException.class, w::getCount);
      } else {
        assertEquals(400000, outcome.get());
        assertEquals(400000, w.getCount());
        assertFalse(w.isWished(Kind.ALBUM, "old"));
        w.close();
      }
    }
  }

  /**
   * A load called while its caller holds the instance's monitor, with
   * another thread's load running, waits for that load by giving up the
   * monitor (the running load needs it to swap its items in), then runs:
   * neither waits for the other for good, and the later load's items stay.
   */
  @Test
  void aLoadUnderTheCallersMonitorWaitsForAnotherWithoutDeadlock() throws Exception {
    final byte[] big = body(400000);
    // Not closed when the loads deadlock: close() would wait for good too.
    final Wishlist w = new Wishlist();
    {
      final AtomicReference<Throwable> failure = new AtomicReference<Throwable>();
      Thread first =
          new Thread(
              () -> {
                try {
                  w.load(big);
                } catch (Throwable e) {
                  failure.set(e);
                }
              });
      first.setDaemon(true);  // so that a deadlock of theirs cannot keep the JVM
      first.start();
      for (long end = System.nanoTime() + 10000000000L; !parses(first); Thread.yield()) {
        assertTrue(first.isAlive() && System.nanoTime() < end, "the first load never parsed");
      }
      final AtomicReference<Object> second = new AtomicReference<Object>();
      Thread holder =
          new Thread(
              () -> {
                synchronized (w) {
                  try {
                    second.set(w.load(utf8("{\"albums\":[\"later\"]}")));
                  } catch (Throwable e) {
                    second.set(e);
                  }
                }
              });
      holder.setDaemon(true);
      holder.start();
      holder.join(20000);
      first.join(20000);
      assertFalse(holder.isAlive() || first.isAlive(), "the loads wait for each other");
      if (failure.get() != null) throw new AssertionError(failure.get());
      assertEquals(1, second.get());
      assertEquals(1, w.getCount());
      assertTrue(w.isWished(Kind.ALBUM, "later"));
      w.close();
    }
  }

  // Whether t is inside the native parse of a load.
  private static boolean parses(Thread t) {
    StackTraceElement[] stack = t.getStackTrace();
    return stack.length > 0 && stack[0].getClassName().equals(Native.class.getName())
        && stack[0].getMethodName().equals("load");
  }

  private static boolean waitsForTheMonitor(Thread t) {
    StackTraceElement[] stack = t.getStackTrace();
    return t.getState() == Thread.State.BLOCKED && stack.length > 0
        && stack[0].getClassName().equals(Wishlist.class.getName())
        && stack[0].getMethodName().equals("replace");
  }

  @Test
  void eightThreadsShareOneInstance() throws Exception {
    final int threads = 8;
    final int rounds = 2000;
    final AtomicReference<Throwable> failure = new AtomicReference<Throwable>();
    try (Wishlist w = new Wishlist()) {
      w.load(sample());
      List<Thread> all = new ArrayList<Thread>();
      for (int t = 0; t < threads; t++) {
        final int id = t;
        Thread th =
            new Thread(
                () -> {
                  try {
                    for (int r = 0; r < rounds; r++) {
                      String item = "t" + id + "-" + r;
                      if (!w.toggle(Kind.PLAYLIST, item, "T", "A")) throw new AssertionError(item);
                      if (!w.isWished(Kind.PLAYLIST, item)) throw new AssertionError(item);
                      if (r % 2 == 0 && w.toggle(Kind.PLAYLIST, item, null, null)) {
                        throw new AssertionError(item);
                      }
                      if (r % 100 == 0) new JSONObject(w.exportJson());
                    }
                  } catch (Throwable e) {
                    failure.compareAndSet(null, e);
                  }
                });
        all.add(th);
        th.start();
      }
      for (Thread th : all) th.join();
      if (failure.get() != null) throw new AssertionError(failure.get());
      assertEquals(5 + threads * rounds / 2, w.getCount());
    }
  }

  /** An instance dropped without close() is released once it is collected. */
  @Test
  void droppedInstancesAreReleased() throws Exception {
    int before = Wishlist.openInstances();
    for (int i = 0; i < 100; i++) new Wishlist().toggle(Kind.TRACK, "a" + i, null, null);
    assertTrue(Wishlist.openInstances() >= before + 100);
    for (int tries = 0; tries < 50 && Wishlist.openInstances() > before + 1; tries++) {
      System.gc();
      Thread.sleep(20);
      new Wishlist().close();  // a creation releases what the collector found
    }
    assertTrue(Wishlist.openInstances() <= before + 1, "open: " + Wishlist.openInstances());
  }
}
