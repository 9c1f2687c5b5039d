# Runs javac (JAVAC, with the arguments in ARGS, a ;-list) and fails on any
# warning but one: Android's framework jar is a Java 7 class library, whose
# ElementType lacks TYPE_USE, named in the @Target of the nullability
# annotations. That warning only says the annotations cannot be put on type
# uses here, which the sources never do.
execute_process(COMMAND ${JAVAC} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "warning: unknown enum constant ElementType.TYPE_USE\n" "" rest "${out}")
string(REGEX REPLACE "[0-9]+ warnings?\n" "" rest "${rest}")
if(NOT rc EQUAL 0 OR rest MATCHES "warning")
  message(FATAL_ERROR "javac failed:\n${out}")
endif()
