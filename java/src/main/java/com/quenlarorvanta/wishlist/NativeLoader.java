package com.quenlarorvanta.wishlist;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;

/**
 * Loads the library and then its JNI glue, both from one place, and checks
 * that the glue is bound to the library of its own version:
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
 * <p>Whichever the road, the dynamic linker binds the glue to the first
 * {@code libquenlar-orvanta-wishlist-client.so} it finds or has loaded,
 * which may be another version's (first on a library path, or loaded
 * before by something else). So once both are loaded, the glue says its
 * own version, the library's ({@code tarvo_version}) and where the library
 * was found (Native.linkedClient), and a library of another version is an
 * UnsatisfiedLinkError that names both versions and that path, thrown by
 * the first use of the API, never a silent mix.
 *
 * <p>From the jar, the objects are copied into a directory of this
 * process's own under {@code java.io.tmpdir}, each hashed as it is written
 * and loaded by its absolute path only if it matches its line of {@code
 * SHA256SUMS}, checked again just before its load, the library first, so
 * that the glue's dependency on it is met by the copy already loaded. Then
 * the copies and the directory are deleted: a loaded object needs no file.
 * What a JVM killed meanwhile leaves is removed by the next one, and a
 * {@code java.io.tmpdir} that other users could swap the copies in is
 * refused (UnpackedNatives tells how). The host jar's objects are built
 * against glibc and need glibc 2.34 or later (its versioned {@code
 * pthread_key_create}, {@code pthread_once} and the like); on an older
 * system, or from a {@code java.io.tmpdir} mounted noexec, the load fails
 * with the dynamic linker's own reason in the message.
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

    /** Native.linkedClient of the glue just loaded. */
    byte[] linkedClient();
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

    @Override
    public byte[] linkedClient() {
      return Native.linkedClient();  // Native's initialiser is running on this thread
    }
  };

  static void load() {
    load(THIS_JVM);
  }

  static void load(Jvm jvm) {
    loadBoth(jvm);
    checkClient(jvm);
  }

  private static void loadBoth(final Jvm jvm) {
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
    UnpackedNatives natives =
        UnpackedNatives.unpack(jar, files, new File(jvm.property("java.io.tmpdir")), null);
    try {
      for (String file : files) {
        String path = natives.verified(file);
        try {
          jvm.load(path);
        } catch (UnsatisfiedLinkError e) {
          throw failure("could not load " + path + " from the jar: " + e.getMessage()
              + hint(String.valueOf(e.getMessage())), e);
        }
      }
    } finally {
      natives.close();
    }
  }

  // Refuses a glue bound to a library of another version than its own.
  private static void checkClient(Jvm jvm) {
    String glue = jvm.mapLibraryName(GLUE);
    String client = jvm.mapLibraryName(CLIENT);
    String[] found;
    try {
      found = new String(jvm.linkedClient(), StandardCharsets.UTF_8).split("\u0000", -1);
    } catch (UnsatisfiedLinkError e) {
      throw failure("the " + glue + " loaded is of another version than the wishlist's Java "
          + "classes: it has no linkedClient", e);
    }
    if (found.length != 3) throw failure(glue + " answered linkedClient with " + found.length
        + " fields, not 3", null);
    if (found[0].equals(found[1])) return;
    throw failure(glue + " " + found[0] + " is bound to " + client + " " + found[1] + ", found at "
        + (found[2].isEmpty() ? "a place the dynamic linker does not tell" : found[2])
        + ": the glue works only with the library of its own version; "
        + ("Dalvik".equals(jvm.property("java.vm.name"))
            ? "the app packages the two objects of different releases"
            : "remove the other from the library path (java.library.path, LD_LIBRARY_PATH) or "
                + "put " + found[0] + "'s first"), null);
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

  private static UnsatisfiedLinkError failure(String message, Throwable cause) {
    UnsatisfiedLinkError e = new UnsatisfiedLinkError(message);
    if (cause != null) e.initCause(cause);
    return e;
  }
}
