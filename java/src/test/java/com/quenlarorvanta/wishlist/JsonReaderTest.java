package com.quenlarorvanta.wishlist;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.json.JSONObject;
import org.junit.jupiter.api.Test;

/**
 * The reader of the library's own JSON: every character through the
 * library's writer and back, by items() and WishRequest, against org.json
 * as the oracle; and every form the writer never makes refused.
 */
class JsonReaderTest {
  /** Every character below 0x80 but U+0000 (refused earlier), and one of each longer form. */
  private static List<String> everyCharacter() {
    List<String> out = new ArrayList<String>();
    for (char c = 1; c < 0x80; c++) out.add(String.valueOf(c));
    for (int cp : new int[] {0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xfffd, 0xffff, 0x10000, 0x10ffff}) {
      out.add(new String(Character.toChars(cp)));
    }
    return out;
  }

  @Test
  void everyCharacterRoundTrips() throws Exception {
    try (Wishlist w = new Wishlist()) {
      List<WishItem> want = new ArrayList<WishItem>();
      for (String c : everyCharacter()) {
        String id = "id" + c;
        String text = c + "<" + c + c + ">" + c;
        w.toggle(Kind.ALBUM, id, text, c);
        want.add(new WishItem(Kind.ALBUM, id, text, c));

        WishRequest r = Wishlist.wishRequest("https://hub.example", true, Kind.ALBUM, id, text, c);
        JSONObject o = new JSONObject(r.getJson());
        assertEquals(o.getString("body"), r.getBody(), id);
        assertEquals(o.getString("url"), r.getUrl());
        JSONObject body = new JSONObject(r.getBody());
        assertEquals(id, body.getString("itemId"));
        assertEquals(text, body.getString("title"));
        assertEquals(c, body.getString("artist"));
      }
      assertEquals(want, w.items());
      // The writer's escapes, as the reader expects them.
      String export = w.exportJson();
      for (String escape : new String[] {"\\u0001", "\\u001F", "\\b", "\\t", "\\n", "\\f", "\\r",
          "\\\"", "\\\\", "\"id/\""}) {
        assertTrue(export.contains(escape), escape);
      }
    }
  }

  private static byte[] bytes(Object... parts) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (Object p : parts) {
      if (p instanceof String) {
        byte[] b = ((String) p).getBytes(StandardCharsets.UTF_8);
        out.write(b, 0, b.length);
      } else {
        for (int b : (int[]) p) out.write(b);
      }
    }
    return out.toByteArray();
  }

  private static byte[] export(Object... title) {
    List<Object> parts = new ArrayList<Object>();
    parts.add("{\"total\":1,\"items\":[{\"kind\":\"track\",\"itemId\":\"a\",\"title\":\"");
    parts.addAll(Arrays.asList(title));
    parts.add("\",\"artist\":\"\"}]}");
    return bytes(parts.toArray());
  }

  @Test
  void refusesWhatTheLibraryNeverWrites() {
    // Accepted as the writer makes them.
    assertEquals("T\u001f\t\"\\/\u007f\u00e9",
        JsonReader.items(export("T\\u001F\\t\\\"\\\\/\u007f\u00e9")).get(0).getTitle());
    assertEquals(Arrays.asList(), JsonReader.items(bytes("{\"total\":0,\"items\":[]}")));

    List<byte[]> refused = Arrays.asList(
        export("\\/"), export("\\u0041"), export("\\u001f"), export("\\u0008"), export("\\u000A"),
        export("\\u0020"), export("\\u00"), export("\\x"), export("\\"), export("\t"),
        export(new int[] {0xc0, 0xaf}),              // overlong '/'
        export(new int[] {0xe0, 0x80, 0xaf}),        // overlong
        export(new int[] {0xf0, 0x80, 0x80, 0xaf}),  // overlong
        export(new int[] {0xed, 0xa0, 0x80}),        // an encoded surrogate
        export(new int[] {0xf4, 0x90, 0x80, 0x80}),  // above U+10FFFF
        export(new int[] {0xf5, 0x80, 0x80, 0x80}),
        export(new int[] {0x80}),                    // a continuation alone
        export(new int[] {0xc3}),                    // a lead alone
        export(new int[] {0xe2, 0x82}),
        bytes("{\"total\":2,\"items\":[{\"kind\":\"track\",\"itemId\":\"a\",\"title\":\"\",\"artist\":\"\"}]}"),
        bytes("{\"total\":01,\"items\":[]}"),
        bytes("{\"total\":,\"items\":[]}"),
        bytes("{\"total\":99999999999,\"items\":[]}"),
        bytes("{\"total\": 0,\"items\":[]}"),
        bytes("{\"total\":0,\"items\":[]} "),
        bytes("{\"total\":0,\"items\":[]"),
        bytes("{\"items\":[],\"total\":0}"),
        bytes("{\"total\":1,\"items\":[{\"kind\":\"Track\",\"itemId\":\"a\",\"title\":\"\",\"artist\":\"\"}]}"),
        bytes("{\"total\":1,\"items\":[{\"kind\":\"track\",\"itemId\":\"\",\"title\":\"\",\"artist\":\"\"}]}"),
        bytes("{\"total\":1,\"items\":[{\"kind\":\"track\",\"itemId\":\"a\",\"artist\":\"\",\"title\":\"\"}]}"),
        bytes("{\"total\":1,\"items\":[{\"kind\":\"track\",\"itemId\":\"a\",\"title\":\"\",\"artist\":\"\"},]}"),
        bytes(""));
    for (int i = 0; i < refused.size(); i++) {
      byte[] doc = refused.get(i);
      assertThrows(IllegalStateException.class, () -> JsonReader.items(doc), "case " + i);
    }

    byte[] request = bytes("{\"method\":\"POST\",\"url\":\"https://h/wishlist/api/wish\","
        + "\"contentType\":\"application/json\",\"body\":\"{\\\"op\\\":\\\"add\\\"}\"}");
    assertEquals("{\"op\":\"add\"}", WishRequest.fromJson(request).getBody());
    for (String bad : new String[] {
        "{\"method\":\"GET\",\"url\":\"u\",\"contentType\":\"application/json\",\"body\":\"{}\"}",
        "{\"method\":\"POST\",\"url\":\"u\",\"contentType\":\"text/plain\",\"body\":\"{}\"}",
        "{\"method\":\"POST\",\"url\":\"u\",\"contentType\":\"application/json\",\"body\":{}}",
        "{\"method\":\"POST\",\"url\":\"u\",\"contentType\":\"application/json\",\"body\":\"\"}",
        "{\"method\":\"POST\",\"url\":\"u\",\"contentType\":\"application/json\",\"body\":\"{}\"}\n",
        "{\"url\":\"u\",\"method\":\"POST\",\"contentType\":\"application/json\",\"body\":\"{}\"}"}) {
      assertThrows(IllegalStateException.class, () -> WishRequest.fromJson(bytes(bad)), bad);
    }
  }

  private static byte[] request(String body) {
    return bytes("{\"method\":\"POST\",\"url\":\"https://h/wishlist/api/wish\","
        + "\"contentType\":\"application/json\",\"body\":\"" + body + "\"}");
  }

  /**
   * Surrogates escaped: the writer never escapes one (it writes every
   * character from U+0080 as its UTF-8 bytes, and a lone surrogate cannot
   * reach it), so each is refused, by items() and by WishRequest alike:
   * also a correct pair, whose character is accepted in the writer's form.
   */
  @Test
  void refusesEscapedSurrogates() {
    String[] escapes = {
      "\\uD800", "\\uDC00", "\\uDBFF", "\\uDFFF", "\\ud800",  // alone
      "\\uD800\\u0041",  // a high, then an escape of no low
      "\\uD800\\n",      // a high, then a short escape
      "\\uD800\\uD800",  // two highs
      "x\\uD800",        // a high at the end
      "\\uDC00\\uD800",  // a low first
      "\\uD83D\\uDE00",  // a correct pair: the writer writes U+1F600 as its bytes
    };
    String emoji = new String(Character.toChars(0x1f600));
    assertEquals("a" + emoji, JsonReader.items(export("a" + emoji)).get(0).getTitle());
    assertEquals("{" + emoji + "}", WishRequest.fromJson(request("{" + emoji + "}")).getBody());
    for (String e : escapes) {
      assertThrows(IllegalStateException.class, () -> JsonReader.items(export(e)), e);
      assertThrows(IllegalStateException.class, () -> WishRequest.fromJson(request("{" + e + "}")),
          e);
    }
  }
}
