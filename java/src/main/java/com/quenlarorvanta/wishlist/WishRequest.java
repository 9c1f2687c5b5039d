package com.quenlarorvanta.wishlist;

import org.jetbrains.annotations.NotNull;
import org.json.JSONException;
import org.json.JSONObject;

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

  private WishRequest(String json) {
    try {
      JSONObject o = new JSONObject(json);
      this.method = o.getString("method");
      this.url = o.getString("url");
      this.contentType = o.getString("contentType");
      this.body = o.getString("body");
    } catch (JSONException e) {
      // The library wrote this document; it cannot be malformed.
      throw new IllegalStateException("malformed wish request: " + json, e);
    }
    this.json = json;
  }

  static WishRequest fromJson(String json) {
    return new WishRequest(json);
  }

  /** Always {@code "POST"}. */
  @NotNull
  public String getMethod() {
    return method;
  }

  /** The hub's wish endpoint, such as {@code "https://hub.example/wishlist/api/wish"}. */
  @NotNull
  public String getUrl() {
    return url;
  }

  /** Always {@code "application/json"}. */
  @NotNull
  public String getContentType() {
    return contentType;
  }

  /**
   * The body to send, such as {@code
   * {"op":"add","kind":"track","itemId":"trk-7","title":"T","artist":"A"}}; its UTF-8
   * bytes are what the hub expects.
   */
  @NotNull
  public String getBody() {
    return body;
  }

  /** The whole request as the library wrote it: a JSON object of the four members. */
  @NotNull
  public String getJson() {
    return json;
  }

  @Override
  @NotNull
  public String toString() {
    return json;
  }
}
