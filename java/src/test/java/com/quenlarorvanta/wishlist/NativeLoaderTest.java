package com.quenlarorvanta.wishlist;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Where the natives are loaded from (a stand-in JVM records the loads; the
 * loading from a real host jar is tests/host_jar_test.sh's), how they come
 * out of a host jar (the platform's folder, the private directory,
 * SHA256SUMS checked before anything can be loaded and again just before
 * each load, a parent others could swap them in refused), what JVMs killed
 * meanwhile leave and who removes it (JVMs of their own, killed by
 * Runtime.halt, which ends a JVM as SIGKILL does), and a library of
 * another version refused.
 */
class NativeLoaderTest {
  private static final String[] FILES = Child.FILES;
  private static final int NOBODY = 65534;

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

  private static int uid() throws IOException {
    return UnpackedNatives.userId();
  }

  private static String mode(File f) throws IOException {
    return PosixFilePermissions.toString(Files.getPosixFilePermissions(f.toPath()));
  }

  private static void chmod(File f, int mode) throws IOException {
    Files.setAttribute(f.toPath(), "unix:mode", mode);
  }

  private static void chown(File f, int uid) throws IOException {
    Files.setAttribute(f.toPath(), "unix:uid", uid);
  }

  @Test
  void unpacksIntoAPrivateDirectory(@TempDir Path parent) throws Exception {
    Map<String, byte[]> objects = Child.objects();
    NativeLoader.Resources jar = Child.jar(objects, Child.sums(objects));
    try (UnpackedNatives a = UnpackedNatives.unpack(jar, FILES, parent.toFile(), null);
        UnpackedNatives b = UnpackedNatives.unpack(jar, FILES, parent.toFile(), null)) {
      assertNotEquals(a.dir.getName(), b.dir.getName());
      assertTrue(a.dir.getName().matches("wishlist-natives-[0-9a-f]{32}"), a.dir.getName());
      assertEquals("rwx------", mode(a.dir));
      for (String f : FILES) {
        assertArrayEquals(objects.get(f), Files.readAllBytes(new File(a.dir, f).toPath()));
        assertEquals(new File(a.dir, f).getAbsolutePath(), a.verified(f));
      }
      assertTrue(new File(a.dir, UnpackedNatives.LOCK).isFile(), "no lock file");
    }
    assertArrayEquals(new String[0], parent.toFile().list(), "left behind");
  }

  /** Each refusal names its cause and leaves nothing behind. */
  @Test
  void refusesWhatSha256SumsDoesNotVouchFor(@TempDir Path parent) throws Exception {
    Map<String, byte[]> objects = Child.objects();
    String good = Child.sums(objects);
    Map<String, byte[]> tampered = Child.objects();
    tampered.put(FILES[1], "something else".getBytes(StandardCharsets.UTF_8));
    Map<String, byte[]> missing = Child.objects();
    missing.remove(FILES[0]);
    Object[][] cases = {
      // jar, message
      {Child.jar(objects, null), "the jar lacks SHA256SUMS"},
      {Child.jar(tampered, good), FILES[1] + " in the jar does not match its line of SHA256SUMS"},
      {Child.jar(objects, good.substring(0, good.indexOf('\n') + 1)),
          "SHA256SUMS of the jar does not list " + FILES[1]},
      {Child.jar(objects, good.toUpperCase()), "malformed line in SHA256SUMS"},
      {Child.jar(objects, good.replace("  ", " ")), "malformed line in SHA256SUMS"},
      {Child.jar(missing, good), "the jar lacks " + FILES[0]},
    };
    for (Object[] c : cases) {
      UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
          () -> UnpackedNatives.unpack((NativeLoader.Resources) c[0], FILES, parent.toFile(), null));
      assertTrue(e.getMessage().contains((String) c[1]), e.getMessage());
      assertArrayEquals(new String[0], parent.toFile().list(), "left behind");
    }
  }

  /** A directory that something entered before it was closed to others is not used. */
  @Test
  void aDirectoryEnteredBeforeItWasClosedIsRefused(@TempDir Path parent) throws Exception {
    File dir = parent.resolve("d").toFile();
    assertTrue(dir.mkdir());
    assertTrue(UnpackedNatives.madePrivate(dir, uid()));
    assertEquals("rwx------", mode(dir));
    assertFalse(UnpackedNatives.madePrivate(dir, uid() + 1), "another user's");
    assertTrue(new File(dir, FILES[0]).createNewFile());  // slipped in
    assertFalse(UnpackedNatives.madePrivate(dir, uid()));
  }

  /**
   * A parent that another user could swap the copies in is refused before
   * anything is written there, naming the directory at fault: writable by
   * group or others without the sticky bit, or another user's, anywhere
   * from the root down, also behind a symbolic link.
   */
  @Test
  void aParentOthersCouldSwapTheCopiesInIsRefused(@TempDir Path tmp) throws Exception {
    File root = tmp.toFile();
    File open = new File(root, "open");
    File theirs = new File(root, "theirs");
    File fine = new File(root, "fine");
    for (File d : new File[] {open, theirs, fine}) assertTrue(d.mkdir());
    chmod(open, 0777);
    Files.createSymbolicLink(root.toPath().resolve("to-fine"), fine.toPath());
    Files.createSymbolicLink(root.toPath().resolve("to-open"), open.toPath());
    boolean root0 = uid() == 0;  // only root can give a directory away
    if (root0) chown(theirs, NOBODY);
    String noSticky = " can be written by other users and has no sticky bit (mode ";
    Object[][] cases = {
      // parent (under root), its mode, the refusal (null: accepted)
      {"open/p", 0700, open.getCanonicalPath() + noSticky + "0777)"},
      {"fine/p", 0777, "/p" + noSticky + "0777)"},
      {"fine/p", 0775, "/p" + noSticky + "0775)"},
      {"fine/p", 0757, "/p" + noSticky + "0757)"},
      {"fine/p", 01777, null},
      {"fine/p", 01770, null},
      {"fine/p", 0755, null},
      {"to-fine/p", 0700, null},
      {"to-open/p", 0700, open.getCanonicalPath() + noSticky + "0777)"},
      {"theirs/p", 0700, root0 ? theirs.getCanonicalPath() + " belongs to user " + NOBODY
          + ", neither root nor this user (0)" : null},
    };
    Map<String, byte[]> objects = Child.objects();
    NativeLoader.Resources jar = Child.jar(objects, Child.sums(objects));
    for (Object[] c : cases) {
      File parent = new File(root, (String) c[0]);
      assertTrue(parent.mkdir() || parent.isDirectory());
      chmod(parent, (Integer) c[1]);
      String name = c[0] + " " + Integer.toOctalString((Integer) c[1]);
      if (c[2] == null) {
        UnpackedNatives.unpack(jar, FILES, parent, null).close();
      } else {
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
            () -> UnpackedNatives.unpack(jar, FILES, parent, null), name);
        assertTrue(e.getMessage().startsWith("refusing to unpack the wishlist's native libraries"
            + " under " + parent.getCanonicalPath() + ": "), name + ": " + e.getMessage());
        assertTrue(e.getMessage().contains((String) c[2]), name + ": " + e.getMessage());
        assertTrue(e.getMessage().endsWith("point java.io.tmpdir at a directory that only you "
            + "can write"), e.getMessage());
      }
      assertArrayEquals(new String[0], parent.list(), name + ": left behind");
      assertTrue(parent.delete());
    }
  }

  private interface Meddling {
    void apply(File dir) throws Exception;
  }

  /**
   * Whatever a second user (or anything) changes after the copies were
   * checked is found just before their load, and nothing is loaded: each
   * meddling with one copy, its directory or the parent, and through the
   * loader the glue's copy replaced while the library's loads.
   */
  @Test
  void aCopyChangedAfterUnpackingIsNotLoaded(@TempDir Path tmp) throws Exception {
    final Map<String, byte[]> objects = Child.objects();
    final NativeLoader.Resources jar = Child.jar(objects, Child.sums(objects));
    final boolean root0 = uid() == 0;
    Object[][] cases = {
      // what is done to the unpacked directory, the refusal
      {(Meddling) d -> Files.write(new File(d, FILES[1]).toPath(), "evil".getBytes(StandardCharsets.UTF_8)),
          "/" + FILES[1] + " no longer matches its line of SHA256SUMS"},
      {(Meddling) d -> {
        File elsewhere = new File(tmp.toFile(), "same-bytes");
        Files.write(elsewhere.toPath(), objects.get(FILES[1]));
        assertTrue(new File(d, FILES[1]).delete());
        Files.createSymbolicLink(new File(d, FILES[1]).toPath(), elsewhere.toPath());
      }, "/" + FILES[1] + " is no longer the file this JVM wrote"},
      {(Meddling) d -> Files.createLink(new File(tmp.toFile(), "second-link").toPath(),
          new File(d, FILES[1]).toPath()), "/" + FILES[1] + " is no longer the file this JVM wrote"},
      // The directory renamed away and one of the same name and bytes put in its place.
      {(Meddling) d -> {
        assertTrue(d.renameTo(new File(tmp.toFile(), "moved")));
        assertTrue(d.mkdir());
        for (String f : FILES) Files.write(new File(d, f).toPath(), objects.get(f));
        if (root0) {
          chmod(d, 0700);
          for (String f : FILES) chown(new File(d, f), NOBODY);
          chown(d, NOBODY);
        }
      }, " is no longer this user's private directory"},
      {(Meddling) d -> chmod(d.getParentFile(), 0777), " can be written by other users"},
    };
    for (Object[] c : cases) {
      File parent = Files.createTempDirectory(tmp, "parent").toFile();
      UnpackedNatives natives = UnpackedNatives.unpack(jar, FILES, parent, null);
      natives.verified(FILES[0]);
      ((Meddling) c[0]).apply(natives.dir);
      UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> natives.verified(FILES[1]));
      assertTrue(e.getMessage().contains((String) c[1]), e.getMessage());
      natives.close();
    }

    File tmpdir = Files.createTempDirectory(tmp, "tmpdir").toFile();
    StandInJvm jvm = new StandInJvm("OpenJDK 64-Bit Server VM", tmpdir, tmp.toFile()) {
      @Override
      public void load(String path) {
        super.load(path);
        try {
          Files.write(new File(new File(path).getParentFile(), FILES[1]).toPath(),
              "evil".getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
          throw new AssertionError(e);
        }
      }
    };
    putJar(jvm, objects);
    UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(jvm));
    assertTrue(e.getMessage().matches("refusing to load the wishlist's native libraries: \\S*/"
        + FILES[1] + " no longer matches its line of SHA256SUMS: something changed it after it "
        + "was unpacked"), e.getMessage());
    assertEquals(Arrays.asList("load jar:" + FILES[0]), jvm.loads);
    assertArrayEquals(new String[0], tmpdir.list(), "left behind");
  }

  /**
   * What a JVM killed at each point leaves, made by hand, is removed: a
   * directory whose lock no one holds, an empty one without a lock file;
   * what is not this user's own such directory is never touched, nor what
   * one without a lock file holds.
   */
  @Test
  void whatJvmsThatAreGoneLeftIsRemoved(@TempDir Path tmp) throws Exception {
    File parent = Files.createDirectory(tmp.resolve("p")).toFile();
    String[][] cases = {
      // name, what it holds
      {"empty"},
      {"lock", UnpackedNatives.LOCK},
      {"lock-and-copies", UnpackedNatives.LOCK, FILES[0], FILES[1]},
    };
    for (String[] c : cases) {
      File d = new File(parent, UnpackedNatives.PREFIX + c[0]);
      assertTrue(d.mkdir());
      chmod(d, 0700);
      for (int i = 1; i < c.length; i++) assertTrue(new File(d, c[i]).createNewFile());
    }
    // Not this user's own such directories, each with a lock file no one holds.
    File target = Files.createDirectory(tmp.resolve("target")).toFile();
    List<File> others = new ArrayList<File>();
    others.add(new File(parent, UnpackedNatives.PREFIX + "link"));
    Files.createSymbolicLink(others.get(0).toPath(), target.toPath());
    File file = new File(parent, UnpackedNatives.PREFIX + "a-file");
    assertTrue(file.createNewFile());
    others.add(file);
    File unlocked = new File(parent, UnpackedNatives.PREFIX + "no-lock-file");  // not empty
    assertTrue(unlocked.mkdir());
    assertTrue(new File(unlocked, FILES[0]).createNewFile());
    others.add(new File(unlocked, FILES[0]));
    List<File> locked = new ArrayList<File>(Arrays.asList(target, new File(parent, "other-name")));
    if (uid() == 0) locked.add(new File(parent, UnpackedNatives.PREFIX + "theirs"));  // only root gives away
    for (File d : locked) {
      assertTrue(d.isDirectory() || d.mkdir());
      assertTrue(new File(d, UnpackedNatives.LOCK).createNewFile());
    }
    if (uid() == 0) chown(locked.get(2), NOBODY);

    UnpackedNatives.cleanUp(parent, uid(), null);
    for (String[] c : cases) assertFalse(new File(parent, UnpackedNatives.PREFIX + c[0]).exists(), c[0]);
    for (File d : others) assertTrue(Files.exists(d.toPath(), LinkOption.NOFOLLOW_LINKS), d.toString());
    for (File d : locked) assertTrue(new File(d, UnpackedNatives.LOCK).isFile(), d.toString());
  }

  /** A JVM's directory stays while it is alive and goes once it is killed. */
  @Test
  void aLiveJvmsDirectoryStaysAndAKilledOnesGoes(@TempDir Path tmp) throws Exception {
    File parent = tmp.toFile();
    Process child = Child.start("hold", parent.getPath());
    try (BufferedReader out = new BufferedReader(new InputStreamReader(child.getInputStream(),
        StandardCharsets.UTF_8))) {
      assertEquals("ready", out.readLine());
      String[] dirs = parent.list();
      assertEquals(1, dirs.length);
      UnpackedNatives.cleanUp(parent, uid(), null);
      assertArrayEquals(dirs, parent.list(), "a live JVM's");
      child.destroyForcibly().waitFor();
      UnpackedNatives.cleanUp(parent, uid(), null);
      assertArrayEquals(new String[0], parent.list(), "a killed JVM's");
    } finally {
      child.destroyForcibly();
    }
  }

  /**
   * A JVM that unpacks, loads (a stand-in jar) and cleans up, killed
   * before each of its file-system steps in turn, a killed JVM's directory
   * beside its own: what it leaves is removed by the next JVM.
   */
  @Test
  void aJvmKilledBeforeEachStepLeavesNothingTheNextDoesNotRemove(@TempDir Path tmp) throws Exception {
    TreeSet<String> steps = new TreeSet<String>();
    for (int n = 0;; n++) {
      File parent = Files.createTempDirectory(tmp, "step").toFile();
      File dead = new File(parent, UnpackedNatives.PREFIX + "dead");
      assertTrue(dead.mkdir());
      assertTrue(new File(dead, UnpackedNatives.LOCK).createNewFile());
      Files.write(new File(dead, FILES[0]).toPath(), new byte[10]);
      Process child = Child.start("steps", parent.getPath(), Integer.toString(n));
      String said = new String(Child.readAll(child.getInputStream()), StandardCharsets.UTF_8).trim();
      assertTrue(child.waitFor(60, TimeUnit.SECONDS));
      if (child.exitValue() == 0) {
        assertEquals("done", said);
        assertArrayEquals(new String[0], parent.list(), "left by a JVM that ran to its end");
        break;
      }
      assertEquals(3, child.exitValue(), said);
      steps.add(said.replaceFirst(" .*", ""));
      UnpackedNatives.cleanUp(parent, uid(), null);
      assertArrayEquals(new String[0], parent.list(), "killed before " + said + ": left behind");
    }
    assertEquals(new TreeSet<String>(Arrays.asList("check", "chmod", "copy", "create", "delete",
        "lock", "mkdir", "rmdir", "unlock")), steps);
  }

  /**
   * A JVM that has not yet locked its new directory may find it removed
   * as abandoned by another (which removes an empty directory, or one
   * whose lock no one holds): it starts again under a new name, a bounded
   * number of times.
   */
  @Test
  void aJvmWhoseDirectoryIsTakenStartsAgain(@TempDir Path tmp) throws Exception {
    Map<String, byte[]> objects = Child.objects();
    NativeLoader.Resources jar = Child.jar(objects, Child.sums(objects));
    for (String at : new String[] {"chmod", "create", "lock", "every lock"}) {
      final String step = at.replace("every ", "");
      final boolean always = at.startsWith("every");
      final List<File> taken = new ArrayList<File>();
      UnpackedNatives.Steps steps = (s, file) -> {
        if (!s.equals(step) || (!always && !taken.isEmpty())) return;
        File dir = s.equals("chmod") ? file : file.getParentFile();
        new File(dir, UnpackedNatives.LOCK).delete();  // as the other JVM removes it
        assertTrue(dir.delete(), dir.toString());
        taken.add(dir);
      };
      File parent = Files.createTempDirectory(tmp, step).toFile();
      if (always) {
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
            () -> UnpackedNatives.unpack(jar, FILES, parent, steps));
        assertTrue(e.getMessage().matches("could not create a directory for the wishlist's native "
            + "libraries under \\S+: another JVM removed \\S+ as abandoned"), e.getMessage());
        assertEquals(8, taken.size());
      } else {
        try (UnpackedNatives natives = UnpackedNatives.unpack(jar, FILES, parent, steps)) {
          assertEquals(1, taken.size(), step);
          assertNotEquals(taken.get(0), natives.dir);
          for (String f : FILES) natives.verified(f);
          assertArrayEquals(new String[] {natives.dir.getName()}, parent.list(), step);
        }
      }
      assertArrayEquals(new String[0], parent.list(), at + ": left behind");
    }
  }

  /** JVMs that unpack at once, each cleaning up as the others unpack, all load and leave nothing. */
  @Test
  void jvmsUnpackingAtOnceAllLoadAndLeaveNothing(@TempDir Path tmp) throws Exception {
    List<Process> children = new ArrayList<Process>();
    for (int i = 0; i < 4; i++) children.add(Child.start("cycles", tmp.toString(), "50"));
    for (Process child : children) {
      String said = new String(Child.readAll(child.getInputStream()), StandardCharsets.UTF_8).trim();
      assertTrue(child.waitFor(120, TimeUnit.SECONDS));
      assertEquals("ok", said);
      assertEquals(0, child.exitValue());
    }
    assertArrayEquals(new String[0], tmp.toFile().list(), "left behind");
  }

  /**
   * A JVM as the loader sees it: its properties, the jar's resources, the
   * objects System.loadLibrary finds (those on its library path) and what
   * the glue tells of the library it is bound to. Each load is recorded as
   * "loadLibrary NAME" or "load jar:FILE" (a copy of the jar's object,
   * checked to be one) or "load PATH".
   */
  private static class StandInJvm implements NativeLoader.Jvm {
    final Map<String, String> properties = new HashMap<String, String>();
    final Map<String, byte[]> resources = new HashMap<String, byte[]>();
    final List<String> loads = new ArrayList<String>();
    final List<String> opened = new ArrayList<String>();
    String refuseLoad;  // System.load's reason for refusing every path, or null
    String linked = "1.0.0\u00001.0.0\u0000/lib/libquenlar-orvanta-wishlist-client.so";  // null: none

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
      } catch (IOException e) {
        throw new AssertionError(e);
      }
      loads.add("load " + (copy ? "jar:" + file : path));
      if (refuseLoad != null) throw new UnsatisfiedLinkError(path + ": " + refuseLoad);
    }

    @Override
    public String mapLibraryName(String name) {
      return "lib" + name + ".so";
    }

    @Override
    public byte[] linkedClient() {
      loads.add("linkedClient");
      if (linked == null) throw new UnsatisfiedLinkError("'byte[] Native.linkedClient()'");
      return linked.getBytes(StandardCharsets.UTF_8);
    }
  }

  /** A JVM named vm whose library path, a fresh folder in tmp, holds empty files onPath. */
  private static StandInJvm standIn(Path tmp, String vm, String[] onPath) throws Exception {
    Path run = Files.createTempDirectory(tmp, "run");
    File path = Files.createDirectory(run.resolve("lib")).toFile();
    File tmpdir = Files.createDirectory(run.resolve("tmp")).toFile();
    for (String f : onPath) assertTrue(new File(path, f).createNewFile());
    return new StandInJvm(vm, tmpdir, path);
  }

  private static void putJar(StandInJvm jvm, Map<String, byte[]> objects) throws Exception {
    String folder = NativeLoader.RESOURCES + "linux-x86_64/";
    for (Map.Entry<String, byte[]> e : objects.entrySet()) jvm.resources.put(folder + e.getKey(), e.getValue());
    jvm.resources.put(folder + NativeLoader.SUMS, Child.sums(objects).getBytes(StandardCharsets.UTF_8));
  }

  /**
   * The library and the glue come from one place: both from the library
   * path, or both from the jar (never the jar's glue with a library found
   * elsewhere, such as through LD_LIBRARY_PATH); on Android always from the
   * app, whatever the jar holds. Each road ends with the glue's word on
   * the library it is bound to.
   */
  @Test
  void bothObjectsComeFromOnePlace(@TempDir Path tmp) throws Exception {
    final String hotSpot = "OpenJDK 64-Bit Server VM";
    final String c = "loadLibrary " + NativeLoader.CLIENT;
    final String g = "loadLibrary " + NativeLoader.GLUE;
    final String jarC = "load jar:" + FILES[0];
    final String jarG = "load jar:" + FILES[1];
    final String check = "linkedClient";
    Object[][] cases = {
      // vm, objects on the library path, the jar has them, loads, error message (or null)
      {hotSpot, FILES, true, Arrays.asList(c, g, check), null},
      {hotSpot, new String[] {FILES[0]}, true, Arrays.asList(jarC, jarG, check), null},
      {hotSpot, new String[] {FILES[1]}, true, Arrays.asList(jarC, jarG, check), null},
      {hotSpot, new String[0], true, Arrays.asList(jarC, jarG, check), null},
      {hotSpot, new String[] {FILES[0]}, false, Arrays.asList(c, g),
          "this jar has none for linux-x86_64: JVM unit tests take them from the artefact "
              + "com.quenlarorvanta:wishlist-host"},
      {"Dalvik", FILES, true, Arrays.asList(c, g, check), null},
      {"Dalvik", new String[0], true, Arrays.asList(c),
          "no " + NativeLoader.CLIENT + " in java.library.path"},
    };
    for (Object[] k : cases) {
      StandInJvm jvm = standIn(tmp, (String) k[0], (String[]) k[1]);
      if ((Boolean) k[2]) putJar(jvm, Child.objects());
      String name = k[0] + ", on the path " + Arrays.toString((String[]) k[1]) + ", jar " + k[2];
      if (k[4] == null) {
        NativeLoader.load(jvm);
      } else {
        UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(jvm));
        assertTrue(e.getMessage().contains((String) k[4]), name + ": " + e.getMessage());
      }
      assertEquals(k[3], jvm.loads, name);
      assertArrayEquals(new String[0], new File(jvm.property("java.io.tmpdir")).list(),
          name + ": left behind");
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
   * A glue bound to a library of another version is refused on every road,
   * naming both versions and where the library was found, and so is a glue
   * that cannot tell (one of another version than the classes).
   */
  @Test
  void aLibraryOfAnotherVersionIsRefused(@TempDir Path tmp) throws Exception {
    String where = "/elsewhere/" + FILES[0];
    String mixed = "1.0.0\u00001.1.0\u0000" + where;
    String told = FILES[1] + " 1.0.0 is bound to " + FILES[0] + " 1.1.0, found at " + where
        + ": the glue works only with the library of its own version; ";
    String onPath = told + "remove the other from the library path (java.library.path, "
        + "LD_LIBRARY_PATH) or put 1.0.0's first";
    Object[][] cases = {
      // vm, objects on the library path, what the glue tells, message
      {"OpenJDK 64-Bit Server VM", FILES, mixed, onPath},
      {"OpenJDK 64-Bit Server VM", new String[0], mixed, onPath},
      {"Dalvik", FILES, mixed, told + "the app packages the two objects of different releases"},
      {"OpenJDK 64-Bit Server VM", FILES, "1.0.0\u00001.1.0\u0000", FILES[1] + " 1.0.0 is bound to "
          + FILES[0] + " 1.1.0, found at a place the dynamic linker does not tell: "},
      {"OpenJDK 64-Bit Server VM", FILES, null, "the " + FILES[1] + " loaded is of another "
          + "version than the wishlist's Java classes: it has no linkedClient"},
    };
    for (Object[] k : cases) {
      StandInJvm jvm = standIn(tmp, (String) k[0], (String[]) k[1]);
      putJar(jvm, Child.objects());
      jvm.linked = (String) k[2];
      UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(jvm));
      assertTrue(e.getMessage().startsWith((String) k[3]), e.getMessage());
      assertArrayEquals(new String[0], new File(jvm.property("java.io.tmpdir")).list(),
          "left behind");
    }
  }

  /**
   * The real glue: in this JVM it tells its version, the library's (the
   * same) and the library's path on java.library.path; in a JVM whose
   * library path has a client of another version first (the build's own,
   * its version text patched), the first use of the API says so.
   */
  @Test
  void theGlueTellsWhichLibraryItIsBoundTo(@TempDir Path tmp) throws Exception {
    String version = Wishlist.version();
    File client = null;
    String libraryPath = System.getProperty("java.library.path");
    for (String dir : libraryPath.split(File.pathSeparator)) {
      File f = new File(dir, FILES[0]);
      if (f.isFile() && client == null) client = f;
    }
    assertTrue(client != null, "no " + FILES[0] + " on java.library.path");
    String[] linked = new String(Native.linkedClient(), StandardCharsets.UTF_8).split("\u0000", -1);
    assertEquals(3, linked.length);
    assertEquals(version, linked[0]);
    assertEquals(version, linked[1]);
    assertEquals(client.getCanonicalPath(), new File(linked[2]).getCanonicalPath());

    String other = (version.charAt(0) == '9' ? "8" : "9") + version.substring(1);
    byte[] elf = Files.readAllBytes(client.toPath());
    String latin1 = new String(elf, StandardCharsets.ISO_8859_1);
    String patched = latin1.replace(version + "\0", other + "\0");
    assertNotEquals(latin1, patched, "the library has no text " + version);
    File otherDir = Files.createDirectory(tmp.resolve("other")).toFile();
    Files.write(new File(otherDir, FILES[0]).toPath(), patched.getBytes(StandardCharsets.ISO_8859_1));
    Process child = Child.start(Arrays.asList("-Djava.library.path=" + otherDir + File.pathSeparator
        + libraryPath), "api");
    String said = new String(Child.readAll(child.getInputStream()), StandardCharsets.UTF_8).trim();
    assertTrue(child.waitFor(60, TimeUnit.SECONDS));
    assertEquals("java.lang.UnsatisfiedLinkError: " + FILES[1] + " " + version + " is bound to "
        + FILES[0] + " " + other + ", found at " + new File(otherDir, FILES[0]) + ": the glue "
        + "works only with the library of its own version; remove the other from the library "
        + "path (java.library.path, LD_LIBRARY_PATH) or put " + version + "'s first", said);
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
    Map<String, byte[]> objects = Child.objects();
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
    putJar(noexec, Child.objects());
    noexec.refuseLoad = "failed to map segment from shared object";
    e = assertThrows(UnsatisfiedLinkError.class, () -> NativeLoader.load(noexec));
    assertTrue(e.getMessage().endsWith(": failed to map segment from shared object (is "
        + "java.io.tmpdir on a file system mounted noexec? point it at a directory of your own)"),
        e.getMessage());
  }

  /**
   * A JVM of its own for the tests above (no JUnit in it): the stand-in
   * jar's objects and, as main, what that JVM does.
   */
  static final class Child {
    static final String[] FILES = {"libquenlar-orvanta-wishlist-client.so",
        "libquenlar-orvanta-wishlist-jni.so"};

    static Map<String, byte[]> objects() {
      Map<String, byte[]> m = new HashMap<String, byte[]>();
      for (String f : FILES) m.put(f, ("\u007fELF stand-in for " + f).getBytes(StandardCharsets.UTF_8));
      return m;
    }

    static String sums(Map<String, byte[]> objects) throws Exception {
      StringBuilder s = new StringBuilder();
      for (String f : FILES) {
        StringBuilder hex = new StringBuilder();
        for (byte b : MessageDigest.getInstance("SHA-256").digest(objects.get(f))) {
          hex.append(String.format("%02x", b));
        }
        s.append(hex).append("  ").append(f).append('\n');
      }
      return s.toString();
    }

    /** A jar's folder of objects, and its SHA256SUMS as sums gives it (null: none). */
    static NativeLoader.Resources jar(Map<String, byte[]> files, String sums) {
      final Map<String, byte[]> all = new HashMap<String, byte[]>(files);
      if (sums != null) all.put(NativeLoader.SUMS, sums.getBytes(StandardCharsets.UTF_8));
      return name -> all.containsKey(name) ? new ByteArrayInputStream(all.get(name)) : null;
    }

    static Process start(String... args) throws IOException {
      return start(new ArrayList<String>(), args);
    }

    /** A JVM started with these options, running main with args, its stderr in its stdout. */
    static Process start(List<String> options, String... args) throws IOException {
      List<String> command = new ArrayList<String>();
      command.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
      command.addAll(options);
      command.add("-cp");
      command.add(where(Child.class) + File.pathSeparator + where(Native.class));
      command.add(Child.class.getName());
      command.addAll(Arrays.asList(args));
      return new ProcessBuilder(command).redirectErrorStream(true).start();
    }

    private static String where(Class<?> c) {
      try {
        return Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
      } catch (java.net.URISyntaxException e) {
        throw new IllegalStateException(e);
      }
    }

    static byte[] readAll(InputStream in) throws IOException {
      java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
      byte[] b = new byte[4096];
      for (int n; (n = in.read(b)) > 0; ) out.write(b, 0, n);
      return out.toByteArray();
    }

    /**
     * hold PARENT: unpacks into PARENT, says "ready" and waits to be killed.
     * steps PARENT N: unpacks, checks both copies and cleans up, ending by
     * Runtime.halt before its Nth step on the file system (saying which),
     * or saying "done". cycles PARENT M: does that M times, then says "ok".
     * api: uses the API, or says what it threw.
     */
    public static void main(String[] args) throws Exception {
      if (args[0].equals("api")) {
        try {
          System.out.println("selftest " + Wishlist.selfTest());
        } catch (Throwable e) {
          System.out.println(e);
        }
        return;
      }
      File parent = new File(args[1]);
      Map<String, byte[]> objects = objects();
      NativeLoader.Resources jar = jar(objects, sums(objects));
      if (args[0].equals("hold")) {
        UnpackedNatives.unpack(jar, FILES, parent, null);
        System.out.println("ready");
        System.out.flush();
        Thread.sleep(Long.MAX_VALUE);
      }
      final int stopAt = args[0].equals("steps") ? Integer.parseInt(args[2]) : -1;
      int times = args[0].equals("cycles") ? Integer.parseInt(args[2]) : 1;
      UnpackedNatives.Steps steps = new UnpackedNatives.Steps() {
        int n;

        @Override
        public void before(String step, File file) {
          if (n++ != stopAt) return;
          System.out.println(step + " " + file);
          System.out.flush();
          Runtime.getRuntime().halt(3);
        }
      };
      for (int i = 0; i < times; i++) {
        try (UnpackedNatives natives = UnpackedNatives.unpack(jar, FILES, parent, steps)) {
          for (String f : FILES) natives.verified(f);
        }
      }
      System.out.println(args[0].equals("cycles") ? "ok" : "done");
    }
  }
}
