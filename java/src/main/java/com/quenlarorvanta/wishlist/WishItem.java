package com.quenlarorvanta.wishlist;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One item of a wishlist, as {@link Wishlist#items()} lists it. Immutable. */
public final class WishItem {
  private final Kind kind;
  private final String id;
  private final String title;
  private final String artist;

  /**
   * An item, as {@link Wishlist#items()} lists it.
   *
   * @param kind the item's kind
   * @param id the hub's id of the item
   * @param title the title, "" for none
   * @param artist the artist, "" for none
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

  /**
   * The item's kind.
   *
   * @return the kind
   */
  @NotNull
  public Kind getKind() {
    return kind;
  }

  /**
   * The hub's id of the item.
   *
   * @return the id, never empty in a wishlist
   */
  @NotNull
  public String getId() {
    return id;
  }

  /**
   * The item's title.
   *
   * @return the title, or "" when none was given
   */
  @NotNull
  public String getTitle() {
    return title;
  }

  /**
   * The item's artist.
   *
   * @return the artist, or "" when none was given
   */
  @NotNull
  public String getArtist() {
    return artist;
  }

  /**
   * Whether o is an item of the same kind, id, title and artist.
   *
   * @param o any object, or null
   * @return true if o is an equal item
   */
  @Override
  public boolean equals(@Nullable Object o) {
    if (this == o) return true;
    if (!(o instanceof WishItem)) return false;
    WishItem w = (WishItem) o;
    return kind == w.kind && id.equals(w.id) && title.equals(w.title) && artist.equals(w.artist);
  }

  /**
   * A hash of the kind, id, title and artist, as {@link #equals} compares them.
   *
   * @return the hash
   */
  @Override
  public int hashCode() {
    return ((kind.hashCode() * 31 + id.hashCode()) * 31 + title.hashCode()) * 31
        + artist.hashCode();
  }

  /**
   * The item for logs, such as {@code WishItem{kind=track, id=trk-7, title=T, artist=}}.
   *
   * @return the item as text
   */
  @Override
  @NotNull
  public String toString() {
    return "WishItem{kind=" + kind.getWireName() + ", id=" + id + ", title=" + title
        + ", artist=" + artist + "}";
  }
}
