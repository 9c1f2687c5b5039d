package com.quenlarorvanta.wishlist;

/** The kinds of wished item, each with the name the hub uses for it. */
public enum Kind {
  TRACK("track"),
  ALBUM("album"),
  ARTIST("artist"),
  PLAYLIST("playlist");

  private final String wireName;

  Kind(String wireName) {
    this.wireName = wireName;
  }

  /** The hub's name for this kind, such as {@code "track"}. */
  public String wireName() {
    return wireName;
  }

  /**
   * The kind the hub calls {@code name}, compared exactly (case-sensitive).
   *
   * @throws NullPointerException if {@code name} is null
   * @throws IllegalArgumentException if {@code name} is no kind, such as {@code "Track"}
   */
  public static Kind fromWireName(String name) {
    if (name == null) throw new NullPointerException("name");
    for (Kind k : values()) {
      if (k.wireName.equals(name)) return k;
    }
    throw new IllegalArgumentException("invalid kind: " + name);
  }
}
