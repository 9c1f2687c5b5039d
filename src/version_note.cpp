// The library's version as an ELF note, so that release tools read it from
// the object itself, for any architecture and without running it: a note
// named "tarvo" of type 1 whose text is the version, as tarvo_version()
// returns it. It is data the loader maps and nothing refers to: no code, no
// symbol. The linkers keep note sections through --gc-sections (GNU ld and
// lld both treat SHT_NOTE as a root), and strip keeps them.
//
// Built on its own (the object library tarvo_version_note), so that a test
// can link the same code with another version's note.
#ifndef TARVO_VERSION_TEXT
#error "TARVO_VERSION_TEXT must be set by the build (the project's version)"
#endif

// %note, not @note: @ starts a comment in ARM assembly.
asm(".pushsection .note.tarvo.version, \"a\", %note\n"
    ".balign 4\n"
    ".long 6\n"        // name size: "tarvo" and its NUL
    ".long 2f - 1f\n"  // text size, NUL included
    ".long 1\n"        // type: the library's version
    ".asciz \"tarvo\"\n"
    ".balign 4\n"
    "1: .asciz \"" TARVO_VERSION_TEXT
    "\"\n"
    "2: .balign 4\n"
    ".popsection\n");
