package com.quenlarorvanta.wishlist;

import java.io.BufferedReader;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.security.SecureRandom;
import java.util.HashMap;
import java.util.Map;

/**
 * Loads the library and then its JNI glue, both from one place, so that the
 * glue always meets the library it was built with:
 *
 * <ul>
 *   <li>On Android (ART, whose java.vm.name is still "Dalvik"), with {@link
 *       System#loadLibrary}, from the app's own objects; nothing comes from
 *       a jar, and System.loadLibrary's own error is thrown.
 *   <li>On another JVM, with System.loadLibrary if both objects are in a
 *       directory of {@code java.library.path} (or {@code
 *       sun.boot.library.path}), as where a build or an installation put
 *       them.
 *   <li>Otherwise both from the jar's own resources, as the host artefact
 *       ({@code wishlist-host}) carries them for JVM unit tests: {@code
 *       com/quenlarorvanta/wishlist/native/<platform>/} with both objects and
 *       {@code SHA256SUMS} ({@code <hex>  <name>} lines). A library found on
 *       the path (say, through {@code LD_LIBRARY_PATH}, which HotSpot puts
 *       on java.library.path) is then not used: the jar's glue is loaded with
 *       the jar's library, never with one of another build.
 *   <li>With neither, System.loadLibrary's error, with a note of the
 *       artefact that has the objects.
 * </ul>
 *
 * <p>From the jar, the objects are copied into a directory of this process's
 * own: a new one with an unpredictable name under {@code java.io.tmpdir},
 * open to its owner only, and found empty once it was so. Each copy is
 * hashed as it is written and loaded by its absolute path only if it matches
 * its line of {@code SHA256SUMS}, the library first, so that the glue's
 * dependency on it is met by the copy already loaded. Then the copies and
 * the directory are deleted: a loaded object needs no file. The host jar's
 * objects are built against glibc and need glibc 2.34 or later (its
 * versioned {@code pthread_key_create}, {@code pthread_once} and the
 * like); on an older system, or from a {@code java.io.tmpdir} mounted
 * noexec, the load fails with the dynamic linker's own reason in the
 * message.
 *
 * <p>Plain java.io, as on every Android level (java.nio.file arrived in API
 * 26, above the API this package is compiled against).
 */
final class NativeLoader {
  static final String CLIENT = "quenlar-orvanta-wishlist-client";
  static final String GLUE = "quenlar-orvanta-wishlist-jni";
  static final String RESOURCES = "/com/quenlarorvanta/wishlist/native/";
  static final String SUMS = "SHA256SUMS";
  /** The oldest glibc that the host jar's objects load on. */
  static final String GLIBC = "2.34";

  private NativeLoader() {}

  /** The jar's resources by name under one platform's folder; null for none. */
  interface Resources {
    InputStream open(String name) throws IOException;
  }

  /** What loading asks of the running JVM; the tests give it a stand-in. */
  interface Jvm {
    String property(String key);

    /** The jar's resource at this absolute name, or null. */
    InputStream resource(String name) throws IOException;

    void loadLibrary(String name);

    void load(String path);

    String mapLibraryName(String name);
  }

  // No lambdas or method references: Android's API 23 has no invokedynamic.
  private static final Jvm THIS_JVM = new Jvm() {
    @Override
    public String property(String key) {
      return System.getProperty(key);
    }

    @Override
    public InputStream resource(String name) {
      return NativeLoader.class.getResourceAsStream(name);
    }

    @Override
    public void loadLibrary(String name) {
      System.loadLibrary(name);
    }

    @Override
    public void load(String path) {
      System.load(path);
    }

    @Override
    public String mapLibraryName(String name) {
      return System.mapLibraryName(name);
    }
  };

  static void load() {
    load(THIS_JVM);
  }

  static void load(final Jvm jvm) {
    if ("Dalvik".equals(jvm.property("java.vm.name"))) {
      jvm.loadLibrary(CLIENT);
      jvm.loadLibrary(GLUE);
      return;
    }
    final String[] files = {jvm.mapLibraryName(CLIENT), jvm.mapLibraryName(GLUE)};
    if (onLibraryPath(jvm, files[0]) && onLibraryPath(jvm, files[1])) {
      jvm.loadLibrary(CLIENT);
      jvm.loadLibrary(GLUE);
      return;
    }
    final String osName = jvm.property("os.name");
    final String osArch = jvm.property("os.arch");
    final String platform = platform(osName, osArch);
    final String folder = RESOURCES + platform + "/";
    Resources jar = new Resources() {
      @Override
      public InputStream open(String name) throws IOException {
        return jvm.resource(folder + name);
      }
    };
    if (platform == null || !has(jar, SUMS)) {
      try {
        jvm.loadLibrary(CLIENT);
        jvm.loadLibrary(GLUE);
        return;
      } catch (UnsatisfiedLinkError notFound) {
        throw failure("the wishlist's native libraries are not on java.library.path, and "
            + (platform == null
                ? "its host jar has them for linux-x86_64 and linux-aarch64, not for " + osName
                    + " " + osArch
                : "this jar has none for " + platform + ": JVM unit tests take them from the "
                    + "artefact com.quenlarorvanta:wishlist-host"), notFound);
      }
    }
    File dir = unpack(jar, files, new File(jvm.property("java.io.tmpdir")));
    try {
      for (String file : files) {
        String path = new File(dir, file).getAbsolutePath();
        try {
          jvm.load(path);
        } catch (UnsatisfiedLinkError e) {
          throw failure("could not load " + path + " from the jar: " + e.getMessage()
              + hint(String.valueOf(e.getMessage())), e);
        }
      }
    } finally {
      delete(dir);
    }
  }

  // What to do about a load's failure, from the dynamic linker's reason.
  private static String hint(String reason) {
    if (reason.contains("GLIBC_")) {
      return " (the host jar's objects need glibc " + GLIBC + " or later)";
    }
    if (reason.contains("failed to map segment") || reason.contains("ermission denied")
        || reason.contains("not permitted")) {
      return " (is java.io.tmpdir on a file system mounted noexec? point it at a directory of "
          + "your own)";
    }
    return "";
  }

  // Whether file is in a directory that System.loadLibrary searches on a
  // desktop JVM; an empty entry is the working directory.
  private static boolean onLibraryPath(Jvm jvm, String file) {
    for (String key : new String[] {"sun.boot.library.path", "java.library.path"}) {
      String path = jvm.property(key);
      if (path == null) continue;
      for (String dir : path.split(File.pathSeparator, -1)) {
        if (new File(dir.isEmpty() ? "." : dir, file).isFile()) return true;
      }
    }
    return false;
  }

  private static boolean has(Resources from, String name) {
    try (InputStream in = from.open(name)) {
      return in != null;
    } catch (IOException e) {
      return true;  // there, if unreadable: unpack says so
    }
  }

  /**
   * The platform folder of the host jar for these values of os.name and
   * os.arch, or null.
   */
  static String platform(String osName, String osArch) {
    if (osName == null || osArch == null || !osName.equals("Linux")) return null;
    if (osArch.equals("amd64") || osArch.equals("x86_64")) return "linux-x86_64";
    if (osArch.equals("aarch64") || osArch.equals("arm64")) return "linux-aarch64";
    return null;
  }

  /**
   * Copies files out of from into a new private directory under parent,
   * each checked against from's SHA256SUMS, and returns the directory; on
   * any failure nothing is left behind.
   */
  static File unpack(Resources from, String[] files, File parent) {
    Map<String, String> sums;
    try (InputStream in = from.open(SUMS)) {
      if (in == null) throw failure("the jar lacks " + SUMS, null);
      sums = sums(in);
    } catch (IOException e) {
      throw failure("could not read " + SUMS + " of the wishlist's native libraries", e);
    }
    File dir = privateDirectory(parent);
    try {
      for (String file : files) {
        String want = sums.get(file);
        if (want == null) throw failure(SUMS + " of the jar does not list " + file, null);
        String got = copy(from, file, new File(dir, file));
        if (!got.equals(want)) {
          throw failure(file + " in the jar does not match its line of " + SUMS, null);
        }
      }
      return dir;
    } catch (RuntimeException | Error e) {
      delete(dir);
      throw e;
    }
  }

  // Lines "<64 lower-case hex digits>  <name>", as sha256sum writes them.
  private static Map<String, String> sums(InputStream in) throws IOException {
    Map<String, String> out = new HashMap<String, String>();
    BufferedReader r = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8));
    for (String line; (line = r.readLine()) != null; ) {
      if (line.length() < 67 || !line.startsWith("  ", 64)
          || !line.substring(0, 64).matches("[0-9a-f]{64}")) {
        throw failure("malformed line in " + SUMS + ": " + line, null);
      }
      out.put(line.substring(66), line.substring(0, 64));
    }
    return out;
  }

  // A new directory under parent that only this user can enter, with a name
  // no one can guess: created by one atomic mkdir, then closed to others
  // and checked empty, so that nothing another user slipped in before it
  // was closed can be loaded.
  private static File privateDirectory(File parent) {
    SecureRandom random = new SecureRandom();
    for (int attempt = 0; attempt < 8; attempt++) {
      File dir = new File(parent, "wishlist-natives-" + Long.toHexString(random.nextLong())
          + Long.toHexString(random.nextLong()));
      if (!dir.mkdir()) continue;
      if (madePrivate(dir)) return dir;
      delete(dir);
      throw failure("could not make " + dir + " private to this user", null);
    }
    throw failure("could not create a directory for the wishlist's native libraries under "
        + parent, null);
  }

  /** Closes dir to all but its owner; whether that worked and dir was then empty. */
  static boolean madePrivate(File dir) {
    boolean closed = dir.setReadable(false, false) && dir.setReadable(true, true)
        && dir.setWritable(false, false) && dir.setWritable(true, true)
        && dir.setExecutable(false, false) && dir.setExecutable(true, true);
    String[] entries = dir.list();
    return closed && entries != null && entries.length == 0;
  }

  // Copies resource file of from to to; the SHA-256 of what was written, in hex.
  private static String copy(Resources from, String file, File to) {
    try (InputStream in = from.open(file)) {
      if (in == null) throw failure("the jar lacks " + file, null);
      MessageDigest sha = MessageDigest.getInstance("SHA-256");
      try (OutputStream out = new FileOutputStream(to)) {
        byte[] buffer = new byte[1 << 16];
        for (int n; (n = in.read(buffer)) > 0; ) {
          sha.update(buffer, 0, n);
          out.write(buffer, 0, n);
        }
      }
      StringBuilder hex = new StringBuilder(64);
      for (byte b : sha.digest()) hex.append(Character.forDigit((b >> 4) & 15, 16))
          .append(Character.forDigit(b & 15, 16));
      return hex.toString();
    } catch (IOException | NoSuchAlgorithmException e) {
      throw failure("could not copy " + file + " out of the jar to " + to, e);
    }
  }

  private static void delete(File dir) {
    String[] entries = dir.list();
    if (entries != null) {
      for (String e : entries) new File(dir, e).delete();
    }
    dir.delete();
  }

  private static UnsatisfiedLinkError failure(String message, Throwable cause) {
    UnsatisfiedLinkError e = new UnsatisfiedLinkError(message);
    if (cause != null) e.initCause(cause);
    return e;
  }
}
