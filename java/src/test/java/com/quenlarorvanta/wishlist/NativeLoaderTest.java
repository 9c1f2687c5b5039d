package com.quenlarorvanta.wishlist;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.HashMap;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * How the natives come out of a host jar (the loading itself is
 * tests/host_jar_test.sh's): the platform's folder, the private directory,
 * and SHA256SUMS checked before anything can be loaded.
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
    File a = NativeLoader.unpack(jar, FILES, parent.toFile(), null, "linux-x86_64");
    File b = NativeLoader.unpack(jar, FILES, parent.toFile(), null, "linux-x86_64");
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
      {jar(objects, null), "jar has none for linux-x86_64: JVM unit tests take them from the "
          + "artefact com.quenlarorvanta:wishlist-host"},
      {jar(tampered, good), FILES[1] + " in the jar does not match its line of SHA256SUMS"},
      {jar(objects, good.substring(0, good.indexOf('\n') + 1)), "SHA256SUMS of the jar does not list "
          + FILES[1]},
      {jar(objects, good.toUpperCase()), "malformed line in SHA256SUMS"},
      {jar(objects, good.replace("  ", " ")), "malformed line in SHA256SUMS"},
      {jar(missing, good), "the jar lacks " + FILES[0]},
    };
    UnsatisfiedLinkError notFound = new UnsatisfiedLinkError("no quenlar-orvanta-wishlist-client");
    for (Object[] c : cases) {
      UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.unpack(
          (NativeLoader.Resources) c[0], FILES, parent.toFile(), notFound, "linux-x86_64"));
      assertTrue(e.getMessage().contains((String) c[1]), e.getMessage());
      assertArrayEquals(new String[0], parent.toFile().list(), "left behind");
    }
  }
}
