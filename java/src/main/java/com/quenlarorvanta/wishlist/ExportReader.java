package com.quenlarorvanta.wishlist;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Reads the library's own export document into items: exactly the compact
 * form its writer makes, {@code {"total":N,"items":[{"kind":..,"itemId":..,
 * "title":..,"artist":..},...]}}, members in that order, strings escaped
 * only with {@code \" \\ \b \f \n \r \t} and {@code \\u} for other control
 * characters. A general JSON parser builds a map per item; this reads each
 * string once. Anything else is a malformed export, which cannot happen.
 */
final class ExportReader {
  private final String s;
  private int at;

  private ExportReader(String s) {
    this.s = s;
  }

  static List<WishItem> items(String json) {
    return new ExportReader(json).read();
  }

  private List<WishItem> read() {
    expect("{\"total\":");
    int total = 0;
    while (at < s.length() && Character.isDigit(s.charAt(at))) {
      total = total * 10 + (s.charAt(at++) - '0');
    }
    expect(",\"items\":[");
    List<WishItem> out = new ArrayList<WishItem>(total);
    if (peek() != ']') {
      do {
        expect("{\"kind\":");
        Kind kind = Kind.fromWireName(string());
        expect(",\"itemId\":");
        String id = string();
        expect(",\"title\":");
        String title = string();
        expect(",\"artist\":");
        String artist = string();
        expect("}");
        out.add(new WishItem(kind, id, title, artist));
      } while (next() == ',');
      at--;
    }
    expect("]}");
    if (at != s.length() || out.size() != total) throw malformed();
    return Collections.unmodifiableList(out);
  }

  private char peek() {
    if (at >= s.length()) throw malformed();
    return s.charAt(at);
  }

  private char next() {
    char c = peek();
    at++;
    return c;
  }

  private void expect(String text) {
    if (!s.startsWith(text, at)) throw malformed();
    at += text.length();
  }

  private String string() {
    expect("\"");
    int start = at;
    int n = s.length();
    while (at < n) {
      char c = s.charAt(at);
      if (c == '"') return s.substring(start, at++);
      if (c == '\\') break;
      at++;
    }
    StringBuilder b = new StringBuilder(at - start + 16);
    b.append(s, start, at);
    while (true) {
      char c = next();
      if (c == '"') return b.toString();
      if (c != '\\') {
        b.append(c);
        continue;
      }
      char e = next();
      switch (e) {
        case '"':
        case '\\':
        case '/':
          b.append(e);
          break;
        case 'b':
          b.append('\b');
          break;
        case 'f':
          b.append('\f');
          break;
        case 'n':
          b.append('\n');
          break;
        case 'r':
          b.append('\r');
          break;
        case 't':
          b.append('\t');
          break;
        case 'u':
          if (at + 4 > n) throw malformed();
          try {
            b.append((char) Integer.parseInt(s.substring(at, at + 4), 16));
          } catch (NumberFormatException x) {
            throw malformed();
          }
          at += 4;
          break;
        default:
          throw malformed();
      }
    }
  }

  private IllegalStateException malformed() {
    // The library wrote this document; it cannot be malformed.
    return new IllegalStateException("malformed export at index " + at);
  }
}
