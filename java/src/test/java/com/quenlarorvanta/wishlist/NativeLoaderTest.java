package com.quenlarorvanta.wishlist;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Where the natives are loaded from (a stand-in JVM records the loads; the
 * loading from a real host jar is tests/host_jar_test.sh's), and how they
 * come out of a host jar: the platform's folder, the private directory, and
 * SHA256SUMS checked before anything can be loaded.
 */
class NativeLoaderTest {
  private static final String[] FILES = {"libquenlar-orvanta-wishlist-client.so",
      "libquenlar-orvanta-wishlist-jni.so"};

  @Test
  void platformOfTheJvm() {
    String[][] cases = {
      {"Linux", "amd64", "linux-x86_64"},
      {"Linux", "x86_64", "linux-x86_64"},
      {"Linux", "aarch64", "linux-aarch64"},
      {"Linux", "arm64", "linux-aarch64"},
      {"Linux", "arm", null},
      {"Linux", "x86", null},
      {"Mac OS X", "aarch64", null},
      {"Windows 11", "amd64", null},
      {null, "amd64", null},
    };
    for (String[] c : cases) assertEquals(c[2], NativeLoader.platform(c[0], c[1]), c[0] + " " + c[1]);
  }

  private static String sha256(byte[] data) throws Exception {
    StringBuilder hex = new StringBuilder();
    for (byte b : MessageDigest.getInstance("SHA-256").digest(data)) {
      hex.append(String.format("%02x", b));
    }
    return hex.toString();
  }

  /** A jar's folder of two objects, and its SHA256SUMS as sums gives it (null: none). */
  private static NativeLoader.Resources jar(final Map<String, byte[]> files, String sums) {
    final Map<String, byte[]> all = new HashMap<String, byte[]>(files);
    if (sums != null) all.put(NativeLoader.SUMS, sums.getBytes(StandardCharsets.UTF_8));
    return name -> all.containsKey(name) ? new ByteArrayInputStream(all.get(name)) : null;
  }

  private static Map<String, byte[]> objects() {
    Map<String, byte[]> m = new HashMap<String, byte[]>();
    for (String f : FILES) m.put(f, ("\u007fELF stand-in for " + f).getBytes(StandardCharsets.UTF_8));
    return m;
  }

  private static String sums(Map<String, byte[]> objects) throws Exception {
    StringBuilder s = new StringBuilder();
    for (String f : FILES) s.append(sha256(objects.get(f))).append("  ").append(f).append('\n');
    return s.toString();
  }

  @Test
  void unpacksIntoAPrivateDirectory(@TempDir Path parent) throws Exception {
    Map<String, byte[]> objects = objects();
    NativeLoader.Resources jar = jar(objects, sums(objects));
    File a = NativeLoader.unpack(jar, FILES, parent.toFile());
    File b = NativeLoader.unpack(jar, FILES, parent.toFile());
    assertNotEquals(a.getName(), b.getName());
    assertTrue(a.getName().matches("wishlist-natives-[0-9a-f]{2,32}"), a.getName());
    assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(a.toPath())));
    for (String f : FILES) assertArrayEquals(objects.get(f), Files.readAllBytes(new File(a, f).toPath()));
  }

  /** Each refusal names its cause and leaves nothing behind. */
  @Test
  void refusesWhatSha256SumsDoesNotVouchFor(@TempDir Path parent) throws Exception {
    Map<String, byte[]> objects = objects();
    String good = sums(objects);
    Map<String, byte[]> tampered = objects();
    tampered.put(FILES[1], "something else".getBytes(StandardCharsets.UTF_8));
    Map<String, byte[]> missing = objects();
    missing.remove(FILES[0]);
    Object[][] cases = {
      // jar, message
      {jar(objects, null), "the jar lacks SHA256SUMS"},
      {jar(tampered, good), FILES[1] + " in the jar does not match its line of SHA256SUMS"},
      {jar(objects, good.substring(0, good.indexOf('\n') + 1)), "SHA256SUMS of the jar does not list "
          + FILES[1]},
      {jar(objects, good.toUpperCase()), "malformed line in SHA256SUMS"},
      {jar(objects, good.replace("  ", " ")), "malformed line in SHA256SUMS"},
      {jar(missing, good), "the jar lacks " + FILES[0]},
    };
    for (Object[] c : cases) {
      UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
          () -> NativeLoader.unpack((NativeLoader.Resources) c[0], FILES, parent.toFile()));
      assertTrue(e.getMessage().contains((String) c[1]), e.getMessage());
      assertArrayEquals(new String[0], parent.toFile().list(), "left behind");
    }
  }

  /** A directory that something entered before it was closed to others is not used. */
  @Test
  void aDirectoryEnteredBeforeItWasClosedIsRefused(@TempDir Path parent) throws Exception {
    File dir = parent.resolve("d").toFile();
    assertTrue(dir.mkdir());
    assertTrue(NativeLoader.madePrivate(dir));
    assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(dir.toPath())));
    assertTrue(new File(dir, FILES[0]).createNewFile());  // slipped in
    assertFalse(NativeLoader.madePrivate(dir));
  }

  /**
   * A JVM as the loader sees it: its properties, the jar's resources, and
   * the objects System.loadLibrary finds (those on its library path). Each
   * load is recorded as "loadLibrary NAME" or "load jar:FILE" (a copy of
   * the jar's object, checked to be one) or "load PATH".
   */
  private static class StandInJvm implements NativeLoader.Jvm {
    final Map<String, String> properties = new HashMap<String, String>();
    final Map<String, byte[]> resources = new HashMap<String, byte[]>();
    final List<String> loads = new ArrayList<String>();
    final List<String> opened = new ArrayList<String>();
    String refuseLoad;  // System.load's reason for refusing every path, or null

    StandInJvm(String vmName, File tmp, File libraryPath) {
      properties.put("java.vm.name", vmName);
      properties.put("os.name", "Linux");
      properties.put("os.arch", "amd64");
      properties.put("java.io.tmpdir", tmp.getPath());
      properties.put("java.library.path", libraryPath.getPath());
    }

    @Override
    public String property(String key) {
      return properties.get(key);
    }

    @Override
    public InputStream resource(String name) {
      opened.add(name);
      byte[] b = resources.get(name);
      return b == null ? null : new ByteArrayInputStream(b);
    }

    @Override
    public void loadLibrary(String name) {
      loads.add("loadLibrary " + name);
      File f = new File(properties.get("java.library.path"), mapLibraryName(name));
      if (!f.isFile()) throw new UnsatisfiedLinkError("no " + name + " in java.library.path");
    }

    @Override
    public void load(String path) {
      File f = new File(path);
      String file = f.getName();
      String folder = NativeLoader.RESOURCES + "linux-x86_64/";
      boolean copy = f.getParentFile().getName().startsWith("wishlist-natives-")
          && resources.containsKey(folder + file);
      try {
        if (copy) assertArrayEquals(resources.get(folder + file), Files.readAllBytes(f.toPath()));
      } catch (java.io.IOException e) {
        throw new AssertionError(e);
      }
      loads.add("load " + (copy ? "jar:" + file : path));
      if (refuseLoad != null) throw new UnsatisfiedLinkError(path + ": " + refuseLoad);
    }

    @Override
    public String mapLibraryName(String name) {
      return "lib" + name + ".so";
    }
  }

  private static void putJar(StandInJvm jvm, Map<String, byte[]> objects) throws Exception {
    String folder = NativeLoader.RESOURCES + "linux-x86_64/";
    for (Map.Entry<String, byte[]> e : objects.entrySet()) jvm.resources.put(folder + e.getKey(), e.getValue());
    jvm.resources.put(folder + NativeLoader.SUMS, sums(objects).getBytes(StandardCharsets.UTF_8));
  }

  /**
   * The library and the glue come from one place: both from the library
   * path, or both from the jar (never the jar's glue with a library found
   * elsewhere, such as through LD_LIBRARY_PATH); on Android always from the
   * app, whatever the jar holds.
   */
  @Test
  void bothObjectsComeFromOnePlace(@TempDir Path tmp) throws Exception {
    final String hotSpot = "OpenJDK 64-Bit Server VM";
    final String c = "loadLibrary " + NativeLoader.CLIENT;
    final String g = "loadLibrary " + NativeLoader.GLUE;
    final String jarC = "load jar:" + FILES[0];
    final String jarG = "load jar:" + FILES[1];
    Object[][] cases = {
      // vm, objects on the library path, the jar has them, loads, error message (or null)
      {hotSpot, FILES, true, Arrays.asList(c, g), null},
      {hotSpot, new String[] {FILES[0]}, true, Arrays.asList(jarC, jarG), null},
      {hotSpot, new String[] {FILES[1]}, true, Arrays.asList(jarC, jarG), null},
      {hotSpot, new String[0], true, Arrays.asList(jarC, jarG), null},
      {hotSpot, new String[] {FILES[0]}, false, Arrays.asList(c, g),
          "this jar has none for linux-x86_64: JVM unit tests take them from the artefact "
              + "com.quenlarorvanta:wishlist-host"},
      {"Dalvik", FILES, true, Arrays.asList(c, g), null},
      {"Dalvik", new String[0], true, Arrays.asList(c),
          "no " + NativeLoader.CLIENT + " in java.library.path"},
    };
    for (Object[] k : cases) {
      Path run = Files.createTempDirectory(tmp, "run");
      File path = Files.createDirectory(run.resolve("lib")).toFile();
      File tmpdir = Files.createDirectory(run.resolve("tmp")).toFile();
      for (String f : (String[]) k[1]) assertTrue(new File(path, f).createNewFile());
      StandInJvm jvm = new StandInJvm((String) k[0], tmpdir, path);
      if ((Boolean) k[2]) putJar(jvm, objects());
      String name = k[0] + ", on the path " + Arrays.toString((String[]) k[1]) + ", jar " + k[2];
      if (k[4] == null) {
        NativeLoader.load(jvm);
      } else {
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(jvm));
        assertTrue(e.getMessage().contains((String) k[4]), name + ": " + e.getMessage());
      }
      assertEquals(k[3], jvm.loads, name);
      assertArrayEquals(new String[0], tmpdir.list(), name + ": left behind");
      if (k[0].equals("Dalvik")) assertEquals(Arrays.asList(), jvm.opened, name + ": the jar read");
    }
    // Elsewhere than on Linux x86-64 or aarch64, the platform is named.
    StandInJvm mac = new StandInJvm(hotSpot, tmp.toFile(), tmp.toFile());
    mac.properties.put("os.name", "Mac OS X");
    mac.properties.put("os.arch", "aarch64");
    UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(mac));
    assertTrue(e.getMessage().contains("not for Mac OS X aarch64"), e.getMessage());
  }

  /**
   * When the dynamic linker refuses a copy from the jar, its reason is in
   * the message, with what to do about it: here a copy of the real library
   * that asks for a glibc no system has, as one too old for the jar's
   * objects refuses them, and a reason such as a noexec java.io.tmpdir gives.
   */
  @Test
  void aLoadThatFailsSaysWhy(@TempDir Path tmp) throws Exception {
    File client = null;
    for (String dir : System.getProperty("java.library.path").split(File.pathSeparator)) {
      File f = new File(dir, FILES[0]);
      if (f.isFile() && client == null) client = f;
    }
    assertTrue(client != null, "no " + FILES[0] + " on java.library.path");
    byte[] elf = Files.readAllBytes(client.toPath());
    String latin1 = new String(elf, StandardCharsets.ISO_8859_1);
    int at = latin1.indexOf("GLIBC_" + NativeLoader.GLIBC + "\0");
    assertTrue(at > 0, "the library asks for no GLIBC_" + NativeLoader.GLIBC);
    byte[] future = "GLIBC_9.99".getBytes(StandardCharsets.US_ASCII);
    System.arraycopy(future, 0, elf, at, future.length);
    Map<String, byte[]> objects = objects();
    objects.put(FILES[0], elf);

    File empty = Files.createDirectory(tmp.resolve("lib")).toFile();
    File tmpdir = Files.createDirectory(tmp.resolve("tmp")).toFile();
    StandInJvm jvm = new StandInJvm("OpenJDK 64-Bit Server VM", tmpdir, empty) {
      @Override
      public void load(String path) {
        super.load(path);
        System.load(path);  // the real dynamic linker
      }
    };
    putJar(jvm, objects);
    UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(jvm));
    assertTrue(e.getMessage().matches("could not load \\S*/" + FILES[0] + " from the jar: .*"
        + "version `GLIBC_9.99' not found.* \\(the host jar's objects need glibc 2.34 or later\\)"),
        e.getMessage());
    assertArrayEquals(new String[0], tmpdir.list(), "left behind");

    StandInJvm noexec = new StandInJvm("OpenJDK 64-Bit Server VM", tmpdir, empty);
    putJar(noexec, objects());
    noexec.refuseLoad = "failed to map segment from shared object";
    e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(noexec));
    assertTrue(e.getMessage().endsWith(": failed to map segment from shared object (is "
        + "java.io.tmpdir on a file system mounted noexec? point it at a directory of your own)"),
        e.getMessage());
  }
}
