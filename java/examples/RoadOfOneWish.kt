// The road of one wish through the Java API, from Kotlin. Built and run by
// the test suite (ctest -R examples) when kotlinc is installed.
import com.quenlarorvanta.wishlist.Kind
import com.quenlarorvanta.wishlist.Wishlist
import com.quenlarorvanta.wishlist.WishlistException
import java.io.File

fun main(args: Array<String>) {
    val hub = "https://hub.example"
    val body = File(args[0]).readBytes()  // the GET's response body
    val saved = File.createTempFile("wishlist", ".json")  // the app's own file

    // [road]
    Wishlist().use { wishlist ->
        val mineUrl = Wishlist.mineUrl(hub)  // GET it; check the HTTP status first
        try {
            wishlist.load(body)
        } catch (e: WishlistException) {
            println("mine response refused: ${e.message}")  // "invalid json"
        }

        val wished = wishlist.isWished(Kind.TRACK, "trk-0099")

        val nowWished = wishlist.toggle(Kind.TRACK, "trk-0099", "Song", "Singer")
        val request = Wishlist.wishRequest(hub, nowWished, Kind.TRACK, "trk-0099", "Song", "Singer")
        // POST request.body to request.url with Content-Type request.contentType

        val export = wishlist.exportJson()

        // Save it as it is, UTF-8 bytes (exportJsonBytes() gives the same ByteArray)
        saved.outputStream().use { wishlist.writeJson(it) }
        // [road]
        println(mineUrl)
        println("$wished -> $nowWished")
        println(request.body)
        println(export)
        Wishlist().use { back -> println("saved ${back.load(saved.readBytes())} items") }
    }
    saved.delete()
}
