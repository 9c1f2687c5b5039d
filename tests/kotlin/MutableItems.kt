// Must not compile: items() is a read-only List in Kotlin.
import com.quenlarorvanta.wishlist.WishItem
import com.quenlarorvanta.wishlist.Wishlist

fun grow(w: Wishlist, item: WishItem) = w.items().add(item)
