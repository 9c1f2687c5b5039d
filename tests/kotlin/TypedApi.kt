// What Kotlin code reads of the Java API: properties for the accessors, null
// only where a parameter is @Nullable, a read-only List from items().
// Compiled (not run) by tests/kotlin_api_test.sh.
import com.quenlarorvanta.wishlist.Kind
import com.quenlarorvanta.wishlist.WishItem
import com.quenlarorvanta.wishlist.Wishlist

fun describe(w: Wishlist): String {
    val request = Wishlist.wishRequest(null, true, Kind.TRACK, "trk-1", null, null)
    val item = w.items().first()
    val url: String = Wishlist.mineUrl(null)
    val items: List<WishItem> = w.items()
    val wished: BooleanArray = w.wishedAmong(Kind.TRACK, listOf("trk-1", "trk-2"))
    val export: ByteArray = w.exportJsonBytes()
    java.io.ByteArrayOutputStream().use { w.writeJson(it) }  // IOException not checked
    return listOf(request.method, request.url, request.contentType, request.body, request.json,
        Kind.TRACK.wireName, w.count.toString(), item.kind.wireName, item.id, item.title,
        item.artist, url, items.size.toString(), wished[0].toString(), export.size.toString())
        .joinToString()
}
