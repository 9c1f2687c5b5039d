/* An address stored in code: linked into a shared object, the loader has to
 * write it into the text segment (a text relocation). For the release
 * tests' client that the packaging must refuse. */
__asm__(
    ".pushsection .text.tarvo_text_relocation, \"ax\", %progbits\n"
    ".globl tarvo_text_relocation\n"
    "tarvo_text_relocation:\n"
#if __SIZEOF_POINTER__ == 8
    ".quad tarvo_text_relocation\n"
#else
    ".long tarvo_text_relocation\n"
#endif
    ".popsection\n");
