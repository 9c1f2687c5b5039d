// Must not compile: a String? id where the API takes a non-null String.
import com.quenlarorvanta.wishlist.Kind
import com.quenlarorvanta.wishlist.Wishlist

fun wished(w: Wishlist, maybe: String?): Boolean = w.isWished(Kind.TRACK, maybe)
