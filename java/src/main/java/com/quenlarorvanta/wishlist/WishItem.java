package com.quenlarorvanta.wishlist;

import org.jetbrains.annotations.NotNull;

/** One item of a wishlist, as {@link Wishlist#items()} lists it. Immutable. */
public final class WishItem {
  private final Kind kind;
  private final String id;
  private final String title;
  private final String artist;

  /**
   * An item; title and artist may be empty, never null.
   *
   * @throws NullPointerException if any argument is null
   */
  public WishItem(
      @NotNull Kind kind, @NotNull String id, @NotNull String title, @NotNull String artist) {
    if (kind == null) throw new NullPointerException("kind");
    if (id == null) throw new NullPointerException("id");
    if (title == null) throw new NullPointerException("title");
    if (artist == null) throw new NullPointerException("artist");
    this.kind = kind;
    this.id = id;
    this.title = title;
    this.artist = artist;
  }

  @NotNull
  public Kind getKind() {
    return kind;
  }

  /** The hub's id of the item, never empty in a wishlist. */
  @NotNull
  public String getId() {
    return id;
  }

  /** The title, or "" when none was given. */
  @NotNull
  public String getTitle() {
    return title;
  }

  /** The artist, or "" when none was given. */
  @NotNull
  public String getArtist() {
    return artist;
  }

  @Override
  public boolean equals(Object o) {
    if (this == o) return true;
    if (!(o instanceof WishItem)) return false;
    WishItem w = (WishItem) o;
    return kind == w.kind && id.equals(w.id) && title.equals(w.title) && artist.equals(w.artist);
  }

  @Override
  public int hashCode() {
    return ((kind.hashCode() * 31 + id.hashCode()) * 31 + title.hashCode()) * 31
        + artist.hashCode();
  }

  @Override
  @NotNull
  public String toString() {
    return "WishItem{kind=" + kind.getWireName() + ", id=" + id + ", title=" + title
        + ", artist=" + artist + "}";
  }
}
