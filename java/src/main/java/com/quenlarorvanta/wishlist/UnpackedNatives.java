package com.quenlarorvanta.wishlist;

import java.io.BufferedReader;
import java.io.Closeable;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileNotFoundException;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.lang.reflect.Array;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.channels.FileChannel;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.security.SecureRandom;
import java.util.HashMap;
import java.util.Map;

/**
 * The host jar's natives copied into a directory of this process's own, to
 * be loaded from there, and the removal of what JVMs that are gone left.
 * Only a desktop JVM on Linux comes here (NativeLoader); never Android.
 *
 * <p><b>Nothing is left behind.</b> The directory, {@code
 * wishlist-natives-<32 hex digits>} under the parent ({@code
 * java.io.tmpdir}), holds a file {@code lock} that its JVM locks
 * (FileChannel.lock) as soon as it has created it, and keeps locked until
 * it has deleted the copies, the lock file and the directory, right after
 * loading. A JVM killed at any point leaves at most that directory, and
 * the operating system releases its lock. Before it unpacks, each JVM
 * removes every such directory of its user whose lock it can take itself,
 * and every empty one without a lock file (its JVM died between creating
 * the directory and the file, or between deleting them). The cleaner
 * takes a shared lock through a descriptor opened for reading, so it
 * creates nothing. A JVM that has created its directory but not yet
 * locked it may lose it so to another that cleans up at that moment:
 * having taken its lock, it checks that its lock file is still there, and
 * if not, it starts again under a new name (8 times at most). Only real
 * directories of this user with that name are looked at, never a symbolic
 * link, and only their own entries are deleted. The lock needs a file
 * system that has locks, as every local one has; on one that has none, the
 * load fails, saying so.
 *
 * <p><b>No other user can swap what is loaded.</b> Every directory from the
 * root down to the parent (its canonical path, symbolic links resolved
 * once) must belong to root or to this user and must not be writable by
 * group or others unless it has the sticky bit, as {@code /tmp} has:
 * otherwise another user could rename this JVM's directory away and put
 * one of theirs in its place between the check of a copy and its load, and
 * their code would run in this JVM. Such a parent is refused, with the
 * advice to point {@code java.io.tmpdir} elsewhere, before anything is
 * written there. The directory is created by one atomic mkdir, closed to
 * all but its owner and found empty once it was. Just before each copy is
 * loaded, the chain, the directory (this user's, mode 0700) and the copy
 * (a regular file of this user's with one link) are checked again and the
 * copy is hashed again against {@code SHA256SUMS}; a change refuses it.
 * What is left: root, and this user's own processes, can still change a
 * copy between its last check and the dynamic linker's open (they could
 * change this JVM in other ways as well); modes are what is checked, so a
 * file system that does not enforce them (some network mounts) is not
 * made safe by them; an access control list that lets others write shows
 * in the group bits and is refused.
 *
 * <p>Owners and modes come from java.nio.file's "unix" attribute view, the
 * only place a JVM shows them, reached by reflection: the Android framework
 * jar this package is compiled against has no java.nio.file, and Android
 * never runs this code.
 */
final class UnpackedNatives implements Closeable {
  static final String PREFIX = "wishlist-natives-";
  static final String LOCK = "lock";

  /** Called before each step on the file system; the tests stop or meddle there. */
  interface Steps {
    void before(String step, File file);
  }

  private static final Steps NO_STEPS = new Steps() {
    @Override
    public void before(String step, File file) {}
  };

  private final File parent;
  private final int uid;
  /** The private directory, under the canonical parent. */
  final File dir;
  private final Map<String, String> sums;
  private final RandomAccessFile lock;
  private final Steps steps;

  private UnpackedNatives(File parent, int uid, File dir, Map<String, String> sums,
      RandomAccessFile lock, Steps steps) {
    this.parent = parent;
    this.uid = uid;
    this.dir = dir;
    this.sums = sums;
    this.lock = lock;
    this.steps = steps;
  }

  /**
   * Copies files out of from into a new private directory under parent,
   * each checked against from's SHA256SUMS, after removing what JVMs that
   * are gone left there; on any failure nothing of this JVM's is left.
   * steps may be null.
   */
  static UnpackedNatives unpack(NativeLoader.Resources from, String[] files, File parent,
      Steps steps) {
    if (steps == null) steps = NO_STEPS;
    Map<String, String> sums;
    try (InputStream in = from.open(NativeLoader.SUMS)) {
      if (in == null) throw failure("the jar lacks " + NativeLoader.SUMS, null);
      sums = sums(in);
    } catch (IOException e) {
      throw failure("could not read " + NativeLoader.SUMS + " of the wishlist's native libraries", e);
    }
    int uid;
    File canonical;
    try {
      uid = userId();
      canonical = parent.getCanonicalFile();
    } catch (IOException e) {
      throw failure("could not tell this process's user or where " + parent + " is", e);
    }
    checkChain(canonical, uid);
    cleanUp(canonical, uid, steps);
    UnpackedNatives natives = create(canonical, uid, sums, steps);
    try {
      for (String file : files) {
        String want = sums.get(file);
        if (want == null) throw failure(NativeLoader.SUMS + " of the jar does not list " + file, null);
        File to = new File(natives.dir, file);
        steps.before("copy", to);
        if (!copy(from, file, to).equals(want)) {
          throw failure(file + " in the jar does not match its line of " + NativeLoader.SUMS, null);
        }
      }
      return natives;
    } catch (RuntimeException | Error e) {
      natives.close();
      throw e;
    }
  }

  /**
   * The absolute path of file's copy, checked again just before it is
   * loaded: the parent's chain, the directory, the copy and its SHA-256.
   */
  String verified(String file) {
    checkChain(parent, uid);
    File f = new File(dir, file);
    steps.before("check", f);
    String why;
    try {
      Stat d = lstat(dir);
      Stat s = lstat(f);
      if (!d.isDirectory() || d.uid != uid || (d.mode & 07777) != 0700) {
        why = dir + " is no longer this user's private directory";
      } else if (!s.isRegularFile() || s.uid != uid || s.links != 1) {
        why = f + " is no longer the file this JVM wrote";
      } else {
        why = sha256(f).equals(sums.get(file)) ? null
            : f + " no longer matches its line of " + NativeLoader.SUMS;
      }
    } catch (IOException e) {
      why = "could not check " + f + " again (" + e + ")";
    }
    if (why != null) {
      throw failure("refusing to load the wishlist's native libraries: " + why
          + ": something changed it after it was unpacked", null);
    }
    return f.getAbsolutePath();
  }

  /**
   * Deletes the copies, the lock file and the directory, then lets the
   * lock go; a directory that is no longer this user's private one (another
   * was put in its place) is left as it is.
   */
  @Override
  public void close() {
    File lockFile = new File(dir, LOCK);
    try {
      Stat d = lstat(dir);
      if (d.isDirectory() && d.uid == uid && (d.mode & 07777) == 0700) {
        deleteEntries(dir, steps);
        steps.before("rmdir", dir);
        dir.delete();
      }
    } catch (IOException e) {
      // gone: nothing to delete
    }
    steps.before("unlock", lockFile);
    try {
      lock.close();
    } catch (IOException e) {
      // the lock goes with the descriptor all the same
    }
  }

  /**
   * Refuses dir unless every directory from the root down to it belongs to
   * root or to uid and is not writable by group or others without the
   * sticky bit. dir is canonical.
   */
  static void checkChain(File dir, int uid) {
    for (File f = dir; f != null; f = f.getParentFile()) {
      String why;
      try {
        Stat s = lstat(f);
        if (!s.isDirectory()) {
          why = "is no longer a directory";
        } else if (s.uid != 0 && s.uid != uid) {
          why = "belongs to user " + s.uid + ", neither root nor this user (" + uid
              + "), who could swap them between their check and their load";
        } else if ((s.mode & 022) != 0 && (s.mode & 01000) == 0) {
          why = "can be written by other users and has no sticky bit (mode "
              + String.format("%04o", s.mode & 07777)
              + "), so they could swap them between their check and their load";
        } else {
          continue;
        }
      } catch (IOException e) {
        why = "could not be checked (" + e + ")";
      }
      throw failure("refusing to unpack the wishlist's native libraries under " + dir + ": " + f
          + " " + why + "; point java.io.tmpdir at a directory that only you can write", null);
    }
  }

  /**
   * Removes the directories under parent of JVMs of user uid that are
   * gone, as the class comment tells; steps may be null.
   */
  static void cleanUp(File parent, int uid, Steps steps) {
    if (steps == null) steps = NO_STEPS;
    String[] names = parent.list();
    if (names == null) return;
    for (String name : names) {
      if (!name.startsWith(PREFIX)) continue;
      File d = new File(parent, name);
      try {
        Stat s = lstat(d);
        if (s.isDirectory() && s.uid == uid) removeIfAbandoned(d, steps);
      } catch (IOException e) {
        // gone already, or not ours to judge: another JVM's business
      }
    }
  }

  private static void removeIfAbandoned(File d, Steps steps) throws IOException {
    FileInputStream in;
    try {
      in = new FileInputStream(new File(d, LOCK));
    } catch (FileNotFoundException e) {
      steps.before("rmdir", d);
      d.delete();  // only if empty
      return;
    }
    try (FileChannel channel = in.getChannel()) {
      try {
        // Shared: refused all the same while the owner holds its lock.
        if (channel.tryLock(0, Long.MAX_VALUE, true) == null) return;  // its JVM is alive
      } catch (OverlappingFileLockException e) {
        return;  // this JVM's own
      }
      deleteEntries(d, steps);
      steps.before("rmdir", d);
      d.delete();
    } finally {
      in.close();
    }
  }

  // A new directory under parent that only this user can enter, with a
  // name no one can guess, its lock file created and locked. One that is
  // not as it should be at any step is dropped and another tried.
  private static UnpackedNatives create(File parent, int uid, Map<String, String> sums,
      Steps steps) {
    SecureRandom random = new SecureRandom();
    String why = "";
    Throwable cause = null;
    for (int attempt = 0; attempt < 8; attempt++) {
      byte[] name = new byte[16];
      random.nextBytes(name);
      File dir = new File(parent, PREFIX + hex(name));
      steps.before("mkdir", dir);
      if (!dir.mkdir()) {
        why = "mkdir " + dir + " failed (can this user write there?)";
        continue;
      }
      steps.before("chmod", dir);
      if (!madePrivate(dir, uid)) {
        why = dir + " could not be closed to other users, or something entered it first";
        deleteEmpty(dir);
        continue;
      }
      File lockFile = new File(dir, LOCK);
      RandomAccessFile lock = null;
      try {
        steps.before("create", lockFile);
        lock = new RandomAccessFile(lockFile, "rw");
        steps.before("lock", lockFile);
        lock.getChannel().lock();
        // Still there: no other JVM took the directory for abandoned before
        // the lock was taken (it deletes the lock file before it lets its
        // own lock on it go, which this one may have waited for).
        if (lockFile.isFile()) return new UnpackedNatives(parent, uid, dir, sums, lock, steps);
        why = "another JVM removed " + dir + " as abandoned";
      } catch (IOException e) {
        why = "could not lock " + lockFile + " (" + e + ")";
        cause = e;
      }
      try {
        if (lock != null) lock.close();
      } catch (IOException e) {
        // the descriptor goes all the same
      }
      lockFile.delete();
      deleteEmpty(dir);
    }
    throw failure("could not create a directory for the wishlist's native libraries under "
        + parent + ": " + why, cause);
  }

  /**
   * Closes dir to all but its owner; whether it is then a directory of
   * uid's of mode 0700 with nothing in it.
   */
  static boolean madePrivate(File dir, int uid) {
    boolean closed = dir.setReadable(false, false) && dir.setReadable(true, true)
        && dir.setWritable(false, false) && dir.setWritable(true, true)
        && dir.setExecutable(false, false) && dir.setExecutable(true, true);
    try {
      Stat s = lstat(dir);
      String[] entries = dir.list();
      return closed && s.isDirectory() && s.uid == uid && (s.mode & 07777) == 0700
          && entries != null && entries.length == 0;
    } catch (IOException e) {
      return false;
    }
  }

  // Deletes what dir holds, the lock file last: without it, a directory is
  // only removed if empty.
  private static void deleteEntries(File dir, Steps steps) {
    String[] entries = dir.list();
    if (entries != null) {
      for (String e : entries) {
        if (e.equals(LOCK)) continue;
        File f = new File(dir, e);
        steps.before("delete", f);
        f.delete();
      }
    }
    File lockFile = new File(dir, LOCK);
    steps.before("delete", lockFile);
    lockFile.delete();
  }

  private static void deleteEmpty(File dir) {
    dir.delete();  // what another user slipped in keeps it; never ours to delete
  }

  // Lines "<64 lower-case hex digits>  <name>", as sha256sum writes them.
  private static Map<String, String> sums(InputStream in) throws IOException {
    Map<String, String> out = new HashMap<String, String>();
    BufferedReader r = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8));
    for (String line; (line = r.readLine()) != null; ) {
      if (line.length() < 67 || !line.startsWith("  ", 64)
          || !line.substring(0, 64).matches("[0-9a-f]{64}")) {
        throw failure("malformed line in " + NativeLoader.SUMS + ": " + line, null);
      }
      out.put(line.substring(66), line.substring(0, 64));
    }
    return out;
  }

  // Copies resource file of from to to; the SHA-256 of what was written, in hex.
  private static String copy(NativeLoader.Resources from, String file, File to) {
    try (InputStream in = from.open(file)) {
      if (in == null) throw failure("the jar lacks " + file, null);
      MessageDigest sha = sha256();
      try (OutputStream out = new FileOutputStream(to)) {
        byte[] buffer = new byte[1 << 16];
        for (int n; (n = in.read(buffer)) > 0; ) {
          sha.update(buffer, 0, n);
          out.write(buffer, 0, n);
        }
      }
      return hex(sha.digest());
    } catch (IOException e) {
      throw failure("could not copy " + file + " out of the jar to " + to, e);
    }
  }

  private static String sha256(File f) throws IOException {
    MessageDigest sha = sha256();
    try (InputStream in = new FileInputStream(f)) {
      byte[] buffer = new byte[1 << 16];
      for (int n; (n = in.read(buffer)) > 0; ) sha.update(buffer, 0, n);
    }
    return hex(sha.digest());
  }

  private static MessageDigest sha256() {
    try {
      return MessageDigest.getInstance("SHA-256");
    } catch (NoSuchAlgorithmException e) {
      throw failure("this JVM has no SHA-256", e);  // every Java platform must have it
    }
  }

  private static String hex(byte[] bytes) {
    StringBuilder hex = new StringBuilder(2 * bytes.length);
    for (byte b : bytes) {
      hex.append(Character.forDigit((b >> 4) & 15, 16)).append(Character.forDigit(b & 15, 16));
    }
    return hex.toString();
  }

  /**
   * This process's effective user id, the owner of what it creates, from
   * /proc/self/status (Linux, as the host jar is).
   */
  static int userId() throws IOException {
    try (BufferedReader r = new BufferedReader(new InputStreamReader(
        new FileInputStream("/proc/self/status"), StandardCharsets.UTF_8))) {
      for (String line; (line = r.readLine()) != null; ) {
        if (!line.startsWith("Uid:")) continue;
        String[] ids = line.substring(4).trim().split("\\s+");  // real, effective, saved, fs
        if (ids.length < 2 || !ids[1].matches("[0-9]{1,10}")) break;
        return (int) Long.parseLong(ids[1]);  // as the unix view gives a uid: 32 bits
      }
    }
    throw new IOException("/proc/self/status has no Uid line");
  }

  /** What lstat(2) tells of a path: its mode (type and permissions), owner and links. */
  static final class Stat {
    final int mode;
    final int uid;
    final int links;

    Stat(int mode, int uid, int links) {
      this.mode = mode;
      this.uid = uid;
      this.links = links;
    }

    boolean isDirectory() {
      return (mode & 0170000) == 0040000;
    }

    boolean isRegularFile() {
      return (mode & 0170000) == 0100000;
    }
  }

  static Stat lstat(File f) throws IOException {
    if (Unix.READ_ATTRIBUTES == null) {
      throw new IOException("this JVM does not tell owners and modes (java.nio.file's unix view)",
          Unix.MISSING);
    }
    try {
      Map<?, ?> a = (Map<?, ?>) Unix.READ_ATTRIBUTES.invoke(null, Unix.TO_PATH.invoke(f),
          "unix:mode,uid,nlink", Unix.NO_FOLLOW);
      return new Stat(((Number) a.get("mode")).intValue(), ((Number) a.get("uid")).intValue(),
          ((Number) a.get("nlink")).intValue());
    } catch (InvocationTargetException e) {
      Throwable c = e.getCause();
      if (c instanceof IOException) throw (IOException) c;
      throw new IOException(String.valueOf(c), c);
    } catch (IllegalAccessException | RuntimeException e) {
      throw new IOException(e.toString(), e);
    }
  }

  // File.toPath and Files.readAttributes(Path, String, LinkOption...) with
  // NOFOLLOW_LINKS, looked up once; null with the reason if this JVM has none.
  private static final class Unix {
    static final Method TO_PATH;
    static final Method READ_ATTRIBUTES;
    static final Object NO_FOLLOW;
    static final Throwable MISSING;

    static {
      Method toPath = null;
      Method read = null;
      Object noFollow = null;
      Throwable missing = null;
      try {
        Class<?> option = Class.forName("java.nio.file.LinkOption");
        noFollow = Array.newInstance(option, 1);
        Array.set(noFollow, 0, option.getField("NOFOLLOW_LINKS").get(null));
        toPath = File.class.getMethod("toPath");
        read = Class.forName("java.nio.file.Files").getMethod("readAttributes",
            Class.forName("java.nio.file.Path"), String.class, noFollow.getClass());
      } catch (ReflectiveOperationException | RuntimeException e) {
        missing = e;
      }
      TO_PATH = toPath;
      READ_ATTRIBUTES = read;
      NO_FOLLOW = noFollow;
      MISSING = missing;
    }
  }

  private static UnsatisfiedLinkError failure(String message, Throwable cause) {
    UnsatisfiedLinkError e = new UnsatisfiedLinkError(message);
    if (cause != null) e.initCause(cause);
    return e;
  }
}
