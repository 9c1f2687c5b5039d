package com.quenlarorvanta.wishlist;

import org.jetbrains.annotations.NotNull;

/** The kinds of wished item, each with the name the hub uses for it. */
public enum Kind {
  /** A track, {@code "track"} to the hub. */
  TRACK(0, "track"),
  /** An album, {@code "album"} to the hub. */
  ALBUM(1, "album"),
  /** An artist, {@code "artist"} to the hub. */
  ARTIST(2, "artist"),
  /** A playlist, {@code "playlist"} to the hub. */
  PLAYLIST(3, "playlist");

  /**
   * How the kind crosses to the native glue: the index of its text in the
   * glue's kind table (java/jni/tarvo_jni.c, kKinds). Explicit, so that
   * reordering the constants changes nothing.
   */
  final int value;

  private final String wireName;

  private static final Kind[] ALL = values();

  Kind(int value, String wireName) {
    this.value = value;
    this.wireName = wireName;
  }

  /**
   * The hub's name for this kind.
   *
   * @return the name, such as {@code "track"}
   */
  @NotNull
  public String getWireName() {
    return wireName;
  }

  /**
   * The kind the hub calls {@code name}, compared exactly (case-sensitive),
   * such as {@code fromWireName("track")}; {@code valueOf} takes the
   * constant's name ({@code "TRACK"}) instead.
   *
   * @param name the hub's name of a kind
   * @return the kind
   * @throws NullPointerException if {@code name} is null
   * @throws IllegalArgumentException if {@code name} is no kind, such as {@code "Track"}
   */
  @NotNull
  public static Kind fromWireName(@NotNull String name) {
    if (name == null) throw new NullPointerException("name");
    Kind k = find(name);
    if (k == null) throw new IllegalArgumentException("invalid kind: " + name);
    return k;
  }

  /** The kind the hub calls name, or null. */
  static Kind find(String name) {
    for (Kind k : ALL) {
      if (k.wireName.equals(name)) return k;
    }
    return null;
  }
}
