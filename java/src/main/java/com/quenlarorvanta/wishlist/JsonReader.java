package com.quenlarorvanta.wishlist;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Reads the JSON that the library itself writes, and nothing else: the
 * export document and the wish request, as UTF-8 bytes in the compact form
 * of its writer. Members come in the writer's order with no space anywhere;
 * counts are plain decimals; strings hold well-formed UTF-8 (RFC 3629) and
 * exactly the writer's escapes: {@code \" \\ \b \t \n \f \r}, and {@code
 * \}{@code u00XX} with upper-case hex digits for every other character below
 * U+0020. Anything else (a {@code \/}, a lower-case or needless {@code \}{@code
 * u}, an escaped surrogate such as {@code \}{@code uD800}, even one of a
 * correct pair, a raw control character, an overlong form, an encoded
 * surrogate, a member out of place) is a malformed document, which the
 * library cannot have written: IllegalStateException, from {@link #items}
 * and from WishRequest's reading alike.
 *
 * <p>One pass over the bytes; a string without escapes or non-ASCII bytes is
 * copied out in one piece.
 */
final class JsonReader {
  // The shortest item of an export: {"kind":"track","itemId":"x","title":"","artist":""}.
  private static final int SHORTEST_ITEM = 51;

  private final byte[] b;
  private int at;

  JsonReader(byte[] utf8) {
    b = utf8;
  }

  /** The items of an export document, in order, as an unmodifiable list. */
  static List<WishItem> items(byte[] export) {
    JsonReader r = new JsonReader(export);
    r.expect("{\"total\":");
    int total = r.count();
    r.expect(",\"items\":[");
    List<WishItem> out = new ArrayList<WishItem>(Math.min(total, export.length / SHORTEST_ITEM));
    if (!r.skip(']')) {
      do {
        r.expect("{\"kind\":");
        Kind kind = Kind.find(r.string());
        r.expect(",\"itemId\":");
        String id = r.string();
        r.expect(",\"title\":");
        String title = r.string();
        r.expect(",\"artist\":");
        String artist = r.string();
        r.expect("}");
        if (kind == null || id.isEmpty()) throw r.malformed();
        out.add(new WishItem(kind, id, title, artist));
      } while (r.skip(','));
      r.expect("]");
    }
    r.expect("}");
    r.end();
    if (out.size() != total) throw r.malformed();
    return Collections.unmodifiableList(out);
  }

  /** Skips text (ASCII), which must come next. */
  void expect(String text) {
    final int n = text.length();
    if (n > b.length - at) throw malformed();
    for (int i = 0; i < n; i++) {
      if (b[at + i] != text.charAt(i)) throw malformed();
    }
    at += n;
  }

  /** Skips c if it comes next; whether it did. */
  boolean skip(char c) {
    if (at < b.length && b[at] == c) {
      at++;
      return true;
    }
    return false;
  }

  /** The end of the document must come next. */
  void end() {
    if (at != b.length) throw malformed();
  }

  /** A count: 0, or a decimal without leading zeros, up to Integer.MAX_VALUE. */
  int count() {
    final int start = at;
    long v = 0;
    while (at < b.length && b[at] >= '0' && b[at] <= '9' && v <= Integer.MAX_VALUE) {
      v = v * 10 + (b[at++] - '0');
    }
    if (at == start || v > Integer.MAX_VALUE || (b[start] == '0' && at - start > 1)) {
      throw malformed();
    }
    return (int) v;
  }

  /** A string value. */
  String string() {
    expect("\"");
    final int start = at;
    int i = at;
    // Printable ASCII without escapes: one compare a byte (bytes from 0x80
    // are negative).
    while (i < b.length && b[i] >= 0x20 && b[i] != '"' && b[i] != '\\') i++;
    if (i < b.length && b[i] == '"') {
      at = i + 1;
      return new String(b, start, i - start, StandardCharsets.ISO_8859_1);
    }
    StringBuilder s = new StringBuilder(i - start + 16);
    for (int k = start; k < i; k++) s.append((char) b[k]);
    at = i;
    while (true) {
      final int c = next();
      if (c == '"') return s.toString();
      if (c == '\\') {
        escape(s);
      } else if (c < 0x20) {
        throw malformed();
      } else if (c < 0x80) {
        s.append((char) c);
      } else {
        codePoint(c, s);
      }
    }
  }

  private int next() {
    if (at >= b.length) throw malformed();
    return b[at++] & 0xff;
  }

  // After a reverse solidus: the escapes the writer makes, no other.
  private void escape(StringBuilder s) {
    final int e = next();
    switch (e) {
      case '"':
      case '\\':
        s.append((char) e);
        return;
      case 'b':
        s.append('\b');
        return;
      case 't':
        s.append('\t');
        return;
      case 'n':
        s.append('\n');
        return;
      case 'f':
        s.append('\f');
        return;
      case 'r':
        s.append('\r');
        return;
      case 'u':
        if (next() != '0' || next() != '0') break;
        final int c = (hexDigit(next()) << 4) | hexDigit(next());
        // Below U+0020, and none of those with a short escape.
        if (c >= 0x20 || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') break;
        s.append((char) c);
        return;
      default:
        break;
    }
    throw malformed();
  }

  private int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw malformed();
  }

  // One character of two to four bytes, lead the first: RFC 3629's table,
  // so no overlong form, no surrogate, nothing above U+10FFFF.
  private void codePoint(int lead, StringBuilder s) {
    final int more;
    int cp;
    int min;
    if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1;
      cp = lead & 0x1f;
      min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      more = 2;
      cp = lead & 0x0f;
      min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3;
      cp = lead & 0x07;
      min = 0x10000;
    } else {
      throw malformed();
    }
    for (int k = 0; k < more; k++) {
      final int c = next();
      if ((c & 0xc0) != 0x80) throw malformed();
      cp = (cp << 6) | (c & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) throw malformed();
    s.appendCodePoint(cp);
  }

  IllegalStateException malformed() {
    // The library wrote this document; it cannot be malformed.
    return new IllegalStateException("malformed library JSON at byte " + at);
  }
}
