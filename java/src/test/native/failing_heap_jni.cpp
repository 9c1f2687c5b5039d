// The failing heap (tests/support/failing_heap.cpp) for the Java suite: the
// JVM preloads the library built from both files (LD_PRELOAD), so that it
// replaces malloc in the whole process, and the test class FailingHeap arms
// it through these natives. Only allocations made by the wishlist's objects
// and yyjson fail: the JVM's own must go on.
#include <jni.h>

#include "support/failing_heap.h"

extern "C" {

JNIEXPORT jint JNICALL Java_com_quenlarorvanta_wishlist_FailingHeap_onlyFromLibraries(JNIEnv*,
                                                                                      jclass) {
  return failing_heap::only_from_objects("libquenlar-orvanta-wishlist-") +
         failing_heap::only_from_objects("libyyjson");
}

JNIEXPORT void JNICALL Java_com_quenlarorvanta_wishlist_FailingHeap_arm(JNIEnv*, jclass, jlong nth,
                                                                        jboolean every_after) {
  failing_heap::arm(static_cast<long>(nth), every_after == JNI_TRUE);
}

JNIEXPORT jboolean JNICALL Java_com_quenlarorvanta_wishlist_FailingHeap_disarm(JNIEnv*, jclass) {
  const bool tripped = failing_heap::tripped();
  failing_heap::disarm();
  return tripped ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
