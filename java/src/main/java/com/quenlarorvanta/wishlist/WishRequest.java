package com.quenlarorvanta.wishlist;

import java.nio.charset.StandardCharsets;
import org.jetbrains.annotations.NotNull;

/**
 * The HTTP request that adds or removes one wish on the hub, for the app to
 * send: {@link #getMethod()} to {@link #getUrl()} with the header {@code
 * Content-Type: }{@link #getContentType()} and {@link #getBody()} as its body.
 */
public final class WishRequest {
  private final String method;
  private final String url;
  private final String contentType;
  private final String body;
  private final String json;

  // Reads the request as the library writes it:
  // {"method":"POST","url":...,"contentType":"application/json","body":...}.
  private WishRequest(byte[] utf8) {
    JsonReader r = new JsonReader(utf8);
    r.expect("{\"method\":");
    method = r.string();
    r.expect(",\"url\":");
    url = r.string();
    r.expect(",\"contentType\":");
    contentType = r.string();
    r.expect(",\"body\":");
    body = r.string();
    r.expect("}");
    r.end();
    if (!method.equals("POST") || !contentType.equals("application/json") || body.isEmpty()) {
      throw r.malformed();
    }
    json = new String(utf8, StandardCharsets.UTF_8);  // exact: the reader checked every byte
  }

  static WishRequest fromJson(byte[] utf8) {
    return new WishRequest(utf8);
  }

  /**
   * The request's method.
   *
   * @return always {@code "POST"}
   */
  @NotNull
  public String getMethod() {
    return method;
  }

  /**
   * The request's URL.
   *
   * @return the hub's wish endpoint, such as {@code "https://hub.example/wishlist/api/wish"}
   */
  @NotNull
  public String getUrl() {
    return url;
  }

  /**
   * The value of the request's {@code Content-Type} header.
   *
   * @return always {@code "application/json"}
   */
  @NotNull
  public String getContentType() {
    return contentType;
  }

  /**
   * The request's body; its UTF-8 bytes are what the hub expects.
   *
   * @return the body, such as {@code
   *     {"op":"add","kind":"track","itemId":"trk-7","title":"T","artist":"A"}}
   */
  @NotNull
  public String getBody() {
    return body;
  }

  /**
   * The whole request as the library wrote it.
   *
   * @return a JSON object of the four members: {@code "method"}, {@code "url"}, {@code
   *     "contentType"} and {@code "body"}
   */
  @NotNull
  public String getJson() {
    return json;
  }

  /**
   * The request for logs.
   *
   * @return {@link #getJson()}
   */
  @Override
  @NotNull
  public String toString() {
    return json;
  }
}
