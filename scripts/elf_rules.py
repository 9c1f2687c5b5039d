"""What a shipped shared object must be, checked on the object itself.

One implementation of the packaging rules, for the release packaging
(package_android.py) and the suite's checks (tests/elf_check.py). It reads
the ELF tables in Python, whichever linker made the object and whatever the
host's binutils can read, so that an object of any of the four Android ABIs
is checked the same way on any machine.

  obj = Elf(path)                       # ElfError when it is no ELF object
  for rule, detail in check(obj, want):
      print(f"{path}: {rule}: {detail}")

Each failure names its rule, one of RULES. The file is hostile: every
offset and size is bounded by the file, and an object that cannot be read
raises ElfError (rule "ELF tables"), never anything else.
"""
import collections
import re
import struct

# Each rule's name, as failures report it.
RULES = ("ELF tables", "machine", "page size", "exports", "soname", "immediate binding",
         "never unloaded", "text relocations", "executable stack", "search path",
         "needed libraries", "build id", "version", "init code", "stripped")

# (ELF class, e_machine) of each platform the library ships for; all of
# them are little-endian.
ANDROID_ABIS = {"x86_64": (2, 62), "arm64-v8a": (2, 183), "armeabi-v7a": (1, 40), "x86": (1, 3)}
HOST_PLATFORMS = {"linux-x86_64": (2, 62), "linux-aarch64": (2, 183)}
# What the platforms' loaders provide: the client's needed libraries must be
# among these (the glue's may add the client).
BIONIC_LIBS = frozenset({"libc.so", "libm.so", "libdl.so", "liblog.so"})
GLIBC_LIBS = frozenset({"libc.so.6", "libm.so.6", "libdl.so.2"})
# Every LOAD segment aligned for 16 KiB pages, as Android requires of 64-bit
# apps (and as works with 4 KiB pages too).
PAGE = 16384

_CLASS = {1: "32-bit", 2: "64-bit"}
_MACHINE = {62: "x86-64", 183: "AArch64", 40: "ARM", 3: "i386"}

PT_LOAD, PT_DYNAMIC, PT_NOTE, PT_GNU_STACK, PF_X = 1, 2, 4, 0x6474E551, 1
SHT_STRTAB, SHT_HASH, SHT_DYNAMIC, SHT_DYNSYM = 3, 5, 6, 11
SHT_GNU_HASH, SHT_GNU_VERDEF, SHT_GNU_VERNEED, SHT_GNU_VERSYM = (0x6FFFFFF6, 0x6FFFFFFD,
                                                                0x6FFFFFFE, 0x6FFFFFFF)
SHF_ALLOC = 2
SHN_XINDEX = 0xFFFF
DT_NULL, DT_NEEDED, DT_HASH, DT_STRTAB, DT_SYMTAB = 0, 1, 4, 5, 6
DT_STRSZ, DT_SYMENT, DT_SONAME, DT_RPATH, DT_TEXTREL, DT_BIND_NOW = 10, 11, 14, 15, 22, 24
DT_RUNPATH, DT_FLAGS = 29, 30
DT_GNU_HASH, DT_VERSYM, DT_FLAGS_1 = 0x6FFFFEF5, 0x6FFFFFF0, 0x6FFFFFFB
DT_VERDEF, DT_VERDEFNUM, DT_VERNEED, DT_VERNEEDNUM = 0x6FFFFFFC, 0x6FFFFFFD, 0x6FFFFFFE, 0x6FFFFFFF
DF_TEXTREL, DF_BIND_NOW, DF_1_NOW, DF_1_NODELETE = 0x4, 0x8, 0x1, 0x8
_INIT_TAGS = {12: "INIT", 13: "FINI", 25: "INIT_ARRAY", 26: "FINI_ARRAY", 32: "PREINIT_ARRAY"}
# The one dynamic tag a linker writes more than once. Loaders take one
# entry of any other (glibc's the last, for one), so an object that repeats
# one says different things to different readers: it is refused.
_REPEATABLE_TAGS = {DT_NEEDED}
STT_OBJECT, STT_FUNC, STT_SECTION = 1, 2, 3
STB_LOCAL, STB_GLOBAL = 0, 1
SHN_UNDEF, SHN_ABS = 0, 0xFFF1
NT_GNU_BUILD_ID = 3
NOTE_VERSION = ("tarvo", 1)  # the note version_note.cpp writes: name, type

# Program header and section header fields, in the same order for both
# classes.
Segment = collections.namedtuple("Segment", "type flags offset vaddr filesz memsz align")
Section = collections.namedtuple("Section", "name type flags addr offset size link info entsize")


class ElfError(Exception):
    pass


def describe(kind):
    """'64-bit AArch64' for (2, 183)."""
    cls, machine = kind
    return f"{_CLASS.get(cls, f'class {cls}')} {_MACHINE.get(machine, f'machine {machine}')}"


class Symbol:
    def __init__(self, name, typ, bind, visibility, shndx, version, hidden):
        self.name, self.type, self.bind, self.visibility = name, typ, bind, visibility
        self.shndx, self.version, self.hidden = shndx, version, hidden

    @property
    def defined(self):
        return self.shndx != SHN_UNDEF


class Elf:
    """The tables of a shared object that the rules read, as the dynamic
    loader finds them: the dynamic segment from the program headers, the
    symbols, versions and strings at the addresses it gives, the notes from
    the NOTE segments. The section headers (which strip keeps, and which
    Android's loader checks against the dynamic segment) must describe the
    same tables; an object whose two views differ is refused.

    With dynamic=False only the headers, sections and notes are read (a
    separate debug file, whose loaded tables are empty); data, when given,
    is the file's contents."""

    def __init__(self, path, dynamic=True, data=None):
        self.path = path
        if data is None:
            with open(path, "rb") as f:
                data = f.read()
        self.data = bytes(data)
        d = self.data
        if len(d) < 52 or d[:4] != b"\x7fELF" or d[4] not in (1, 2) or d[5] not in (1, 2):
            raise ElfError("not an ELF object")
        self.elf_class = d[4]
        self.little_endian = d[5] == 1
        self._e = "<" if self.little_endian else ">"
        wide = self.elf_class == 2
        try:
            (_, self.machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
             shstrndx) = self._unpack("HHIQQQIHHHHHH" if wide else "HHIIIIIHHHHHH", 16,
                                      "the ELF header")
            self.segments = self._table(phoff, phentsize, phnum, "IIQQQQQQ" if wide else
                                        "IIIIIIII", "program header")
            if not wide:  # 32-bit: type, offset, vaddr, paddr, filesz, memsz, flags, align
                self.segments = [(s[0], s[6], s[1], s[2], s[3], s[4], s[5], s[7])
                                 for s in self.segments]
            self.segments = [Segment(t, fl, off, va, fs, ms, al)
                             for t, fl, off, va, _, fs, ms, al in self.segments]
            if shnum == 0:
                raise ElfError("no section headers")
            self.sections = [Section(*s[:8], s[9]) for s in self._table(
                shoff, shentsize, shnum, "IIQQQQIIQQ" if wide else "IIIIIIIIII",
                "section header")]
            if shstrndx == SHN_XINDEX or shstrndx >= shnum:
                raise ElfError(f"section name table index {shstrndx} of {shnum} sections")
            names = self.sections[shstrndx]
            self.section_names = [self._string(names.offset, names.size, s.name,
                                               "section name") for s in self.sections]
            self._read_notes()
            self.dynamic, self.needed, self.soname, self.search_paths = [], [], None, []
            self._tags, self.dynsyms, self.glibc_versions = {}, [], []
            if dynamic:
                self._read_dynamic()
                self._check_sections()
                self._read_symbols()
                self._read_needed_versions()
        except UnicodeDecodeError as e:
            raise ElfError(f"a name that is not UTF-8 ({e})") from None

    @property
    def kind(self):
        return (self.elf_class, self.machine)

    # ---- Bounded reads: nothing is read from beyond the file.

    def _bytes(self, offset, size, what):
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise ElfError(f"{what} at {offset:#x} ({size:#x} bytes) lies beyond the file's "
                           f"{len(self.data):#x} bytes")
        return self.data[offset:offset + size]

    def _unpack(self, fmt, offset, what):
        fmt = self._e + fmt
        return struct.unpack(fmt, self._bytes(offset, struct.calcsize(fmt), what))

    def _table(self, offset, entsize, count, fmt, what):
        size = struct.calcsize(self._e + fmt)
        if count and entsize < size:
            raise ElfError(f"{what} entries of {entsize} bytes, not {size}")
        self._bytes(offset, entsize * count, f"the {what} table")
        return [self._unpack(fmt, offset + i * entsize, what) for i in range(count)]

    def _string(self, table, size, at, what):
        body = self._bytes(table, size, f"the string table of a {what}")
        end = body.find(b"\0", at)
        if at >= size or end < 0:
            raise ElfError(f"{what} at {at:#x} of a string table of {size:#x} bytes without "
                           "its end")
        return body[at:end].decode("utf-8")

    def _file_offset(self, addr, size, what):
        """The file offset of size bytes at address addr, within one LOAD
        segment's file image."""
        for s in self.segments:
            if s.type == PT_LOAD and s.vaddr <= addr and addr + size <= s.vaddr + s.filesz:
                return s.offset + addr - s.vaddr
        raise ElfError(f"{what} at address {addr:#x} ({size:#x} bytes) is in no LOAD segment")

    # ---- The loader's view.

    def _read_dynamic(self):
        dyn = [s for s in self.segments if s.type == PT_DYNAMIC]
        if len(dyn) != 1:
            raise ElfError(f"{len(dyn)} DYNAMIC segments, not 1")
        self._dyn_segment = dyn = dyn[0]
        # The loader reads it where it is mapped, at its address.
        at = self._file_offset(dyn.vaddr, dyn.filesz, "the dynamic segment")
        if at != dyn.offset:
            raise ElfError(f"the DYNAMIC segment's offset {dyn.offset:#x} is not where its "
                           f"address {dyn.vaddr:#x} is loaded from ({at:#x})")
        fmt = "qQ" if self.elf_class == 2 else "iI"
        size = struct.calcsize(fmt)
        for i in range(dyn.filesz // size):
            tag, val = self._unpack(fmt, at + i * size, "a dynamic entry")
            if tag == DT_NULL:
                break
            self.dynamic.append((tag, val))
        else:
            raise ElfError("the dynamic segment has no end (DT_NULL)")
        seen = collections.Counter(t for t, _ in self.dynamic)
        twice = sorted(t for t, n in seen.items() if n > 1 and t not in _REPEATABLE_TAGS)
        if twice:
            raise ElfError("dynamic entries given more than once, which loaders read "
                           f"differently: tags {', '.join(f'{t:#x}' for t in twice)}")
        self._tags = dict(self.dynamic)
        for tag in (DT_STRTAB, DT_STRSZ, DT_SYMTAB):
            if tag not in self._tags:
                raise ElfError(f"no dynamic entry {tag} (string table, its size, symbol table)")
        strsz = self._tags[DT_STRSZ]
        self._strtab = self._file_offset(self._tags[DT_STRTAB], strsz, "the string table")
        self._strsz = strsz
        self.needed = [self.dynstr(v) for t, v in self.dynamic if t == DT_NEEDED]
        self.soname = self.dynstr(self._tags[DT_SONAME]) if DT_SONAME in self._tags else None
        self.search_paths = [(name, self.dynstr(self._tags[t])) for t, name in
                             ((DT_RPATH, "RPATH"), (DT_RUNPATH, "RUNPATH")) if t in self._tags]

    def dynstr(self, at):
        return self._string(self._strtab, self._strsz, at, "dynamic string")

    def _symbol_count(self):
        """The number of dynamic symbols, as the loader's hash tables give it."""
        counts = {}
        word = 8 if self.elf_class == 2 else 4
        if DT_HASH in self._tags:
            at = self._file_offset(self._tags[DT_HASH], 8, "the hash table")
            counts["HASH"] = self._unpack("II", at, "the hash table")[1]  # nchain
        if DT_GNU_HASH in self._tags:
            at = self._file_offset(self._tags[DT_GNU_HASH], 16, "the GNU hash table")
            nbuckets, symoffset, bloom, _ = self._unpack("IIII", at, "the GNU hash table")
            buckets = at + 16 + bloom * word
            chains = buckets + 4 * nbuckets
            top = max(struct.unpack(f"{self._e}{nbuckets}I", self._bytes(
                buckets, 4 * nbuckets, "the GNU hash buckets"))) if nbuckets else 0
            if top == 0:
                counts["GNU_HASH"] = symoffset
            else:
                if top < symoffset:
                    raise ElfError("a GNU hash bucket below the table's first symbol")
                i = top
                while not self._unpack("I", chains + 4 * (i - symoffset), "a GNU hash chain")[0] & 1:
                    i += 1
                counts["GNU_HASH"] = i + 1
        if not counts:
            raise ElfError("no symbol hash table (DT_HASH or DT_GNU_HASH): the loader finds no "
                           "symbol")
        if len(set(counts.values())) > 1:
            raise ElfError(f"the hash tables count different numbers of symbols: {counts}")
        return next(iter(counts.values()))

    def _check_sections(self):
        """The section headers describe the tables the dynamic segment gives,
        at the same places, of the same sizes."""
        dyn = self._dyn_segment
        self._nsyms = self._symbol_count()
        symsize = 24 if self.elf_class == 2 else 16
        if self._tags.get(DT_SYMENT, symsize) != symsize:
            raise ElfError(f"dynamic symbols of {self._tags[DT_SYMENT]} bytes, not {symsize}")
        wants = [(SHT_DYNAMIC, ".dynamic", dyn.vaddr, dyn.filesz),
                 (SHT_DYNSYM, ".dynsym", self._tags[DT_SYMTAB], self._nsyms * symsize)]
        for sht, tag, name in ((SHT_HASH, DT_HASH, ".hash"), (SHT_GNU_HASH, DT_GNU_HASH,
                                                              ".gnu.hash"),
                               (SHT_GNU_VERSYM, DT_VERSYM, ".gnu.version"),
                               (SHT_GNU_VERDEF, DT_VERDEF, ".gnu.version_d"),
                               (SHT_GNU_VERNEED, DT_VERNEED, ".gnu.version_r")):
            wants.append((sht, name, self._tags.get(tag), None))
        for sht, name, addr, size in wants:
            secs = [s for s in self.sections if s.type == sht and s.flags & SHF_ALLOC]
            if addr is None:
                if secs:
                    raise ElfError(f"a {name} section the dynamic segment does not name")
                continue
            if len(secs) != 1:
                raise ElfError(f"{len(secs)} {name} sections, where the dynamic segment names one")
            s = secs[0]
            if s.addr != addr or (size is not None and s.size != size) or \
                    s.offset != self._file_offset(addr, s.size, name):
                raise ElfError(f"the {name} section (address {s.addr:#x}, {s.size:#x} bytes) "
                               f"is not the table the dynamic segment gives (address {addr:#x}"
                               + (f", {size:#x} bytes)" if size is not None else ")"))
        link = next(s.link for s in self.sections if s.type == SHT_DYNAMIC)
        strtab = self.sections[link] if link < len(self.sections) else None
        if strtab is None or (strtab.type, strtab.addr, strtab.size) != (SHT_STRTAB, self._tags[DT_STRTAB],
                                                       self._strsz):
            raise ElfError("the .dynamic section's string table is not the one the dynamic "
                           "segment gives")

    def _read_symbols(self):
        fmt, size = ("IBBHQQ", 24) if self.elf_class == 2 else ("IIIBBH", 16)
        at = self._file_offset(self._tags[DT_SYMTAB], self._nsyms * size, "the symbol table")
        versym = None
        if DT_VERSYM in self._tags:
            versym = self._file_offset(self._tags[DT_VERSYM], 2 * self._nsyms,
                                       "the symbol versions")
        names = self._versions()
        for i in range(1, self._nsyms):
            f = self._unpack(fmt, at + i * size, "a dynamic symbol")
            name, info, other, shndx = (f[0], f[1], f[2], f[3]) if self.elf_class == 2 \
                else (f[0], f[3], f[4], f[5])
            ver = self._unpack("H", versym + 2 * i, "a symbol version")[0] if versym else 1
            # Indices 0 and 1 are "local" and "global, unversioned".
            node = names.get(ver & 0x7FFF) if ver & 0x7FFF > 1 else None
            self.dynsyms.append(Symbol(self.dynstr(name), info & 0xF, info >> 4, other & 3,
                                       shndx, node, bool(ver & 0x8000)))

    def _chain(self, tag, count_tag, what):
        """The offsets of the entries of a version definition or need chain."""
        if tag not in self._tags:
            return []
        at = self._file_offset(self._tags[tag], 16, what)
        out = []
        for _ in range(min(self._tags.get(count_tag, 0), len(self.data))):
            out.append(at)
            nxt = self._unpack("HHHHIII" if tag == DT_VERDEF else "HHIII", at, what)[-1]
            if not nxt:
                break
            at += nxt
        return out

    def _versions(self):
        """Version index -> name, from the definitions (verdef)."""
        out = {}
        for at in self._chain(DT_VERDEF, DT_VERDEFNUM, "a version definition"):
            _, _, ndx, cnt, _, aux, _ = self._unpack("HHHHIII", at, "a version definition")
            if cnt:
                out[ndx] = self.dynstr(self._unpack("II", at + aux, "a version name")[0])
        return out

    def _read_needed_versions(self):
        """The GLIBC_x.y versions the object needs of glibc's libraries."""
        for at in self._chain(DT_VERNEED, DT_VERNEEDNUM, "a version need"):
            _, cnt, file, aux, _ = self._unpack("HHIII", at, "a version need")
            lib = self.dynstr(file)
            at += aux
            for _ in range(cnt):
                _, _, _, name, nxt = self._unpack("IHHII", at, "a needed version")
                m = re.fullmatch(r"GLIBC_([0-9]+(?:\.[0-9]+)*)", self.dynstr(name))
                if m and lib in GLIBC_LIBS:
                    self.glibc_versions.append(tuple(int(p) for p in m.group(1).split(".")))
                if not nxt:
                    break
                at += nxt

    @property
    def needs_glibc(self):
        """Whether the object is built against glibc: it needs one of its
        libraries or a GLIBC_ symbol version."""
        return bool(set(self.needed) & GLIBC_LIBS or self.glibc_versions)

    @property
    def glibc_version(self):
        """The highest glibc version a symbol of the object needs, as text, or None."""
        return ".".join(map(str, max(self.glibc_versions))) if self.glibc_versions else None

    def _read_notes(self):
        self.notes = []  # (name, type, desc bytes), from the NOTE segments
        for seg in self.segments:
            if seg.type != PT_NOTE:
                continue
            align = 8 if seg.align == 8 else 4
            body, at = self._bytes(seg.offset, seg.filesz, "a NOTE segment"), 0
            while at + 12 <= len(body):
                namesz, descsz, typ = struct.unpack_from(self._e + "III", body, at)
                name_at = at + 12
                desc_at = name_at + -(-namesz // align) * align
                if desc_at + descsz > len(body):
                    raise ElfError("a note that runs past its NOTE segment")
                name = body[name_at:name_at + namesz].rstrip(b"\0").decode("utf-8", "replace")
                self.notes.append((name, typ, body[desc_at:desc_at + descsz]))
                at = desc_at + -(-descsz // align) * align

    def flags(self, tag):
        return self._tags.get(tag, 0)

    def has_tag(self, tag):
        return tag in self._tags

    def note(self, name, typ):
        return [d for n, t, d in self.notes if (n, t) == (name, typ)]

    @property
    def build_id(self):
        ids = self.note("GNU", NT_GNU_BUILD_ID)
        return ids[0].hex() if len(ids) == 1 and ids[0] else None

    @property
    def version(self):
        """The library version the build wrote into the object, or None."""
        texts = self.note(*NOTE_VERSION)
        return texts[0].rstrip(b"\0").decode("utf-8", "replace") if len(texts) == 1 else None

    def has_section(self, pattern):
        return any(re.fullmatch(pattern, n) for n in self.section_names)


class Want:
    """What an object must be. Unset fields are not checked."""

    def __init__(self, kind=None, platform=None, soname=None, exports=None, version_node=None,
                 needed_within=None, needed_exactly=None, version=None, no_init=False,
                 stripped=False):
        self.kind, self.platform, self.soname = kind, platform, soname
        self.exports, self.version_node = exports, version_node
        self.needed_within, self.needed_exactly = needed_within, needed_exactly
        self.version, self.no_init, self.stripped = version, no_init, stripped


def check(obj, want):
    """The rules obj breaks: a list of (rule, detail)."""
    out = []
    if want.kind is not None and obj.kind != want.kind:
        what = f"{want.platform} ({describe(want.kind)})" if want.platform else describe(want.kind)
        out.append(("machine", f"a {describe(obj.kind)} object, not {what}"))
    if not obj.little_endian:
        out.append(("machine", "a big-endian object: every platform it ships for is "
                    "little-endian"))
    loads = [s for s in obj.segments if s.type == PT_LOAD]
    if not loads:
        out.append(("page size", "no LOAD segment"))
    for align in sorted({s.align for s in loads if s.align < PAGE}):
        out.append(("page size", f"a LOAD segment aligned to {align:#x}, not 16 KiB ({PAGE:#x})"))
    if want.exports is not None:
        out += [("exports", d) for d in _export_failures(obj, want.exports, want.version_node)]
    if want.soname is not None and obj.soname != want.soname:
        out.append(("soname", f"SONAME {obj.soname}, not {want.soname}"))
    if not (obj.flags(DT_FLAGS) & DF_BIND_NOW or obj.flags(DT_FLAGS_1) & DF_1_NOW
            or obj.has_tag(DT_BIND_NOW)):
        out.append(("immediate binding", "not linked with -z now (no BIND_NOW)"))
    if not obj.flags(DT_FLAGS_1) & DF_1_NODELETE:
        out.append(("never unloaded", "not linked with -z nodelete (no NODELETE)"))
    if obj.has_tag(DT_TEXTREL) or obj.flags(DT_FLAGS) & DF_TEXTREL:
        out.append(("text relocations", "the loader would have to write into its code (TEXTREL)"))
    stacks = [s for s in obj.segments if s.type == PT_GNU_STACK]
    if not stacks:
        out.append(("executable stack", "no GNU_STACK segment: the stack may be executable"))
    elif stacks[0].flags & PF_X:
        out.append(("executable stack", "the GNU_STACK segment is executable"))
    for tag, path in obj.search_paths:
        out.append(("search path", f"{tag} {path}: the object would look for libraries there "
                    "(link it without a build RPATH)"))
    if want.needed_within is not None:
        extra = [n for n in obj.needed if n not in want.needed_within]
        if extra:
            out.append(("needed libraries", f"needs {', '.join(extra)}, beyond "
                        f"{', '.join(sorted(want.needed_within))}"))
    if want.needed_exactly is not None and sorted(obj.needed) != sorted(want.needed_exactly):
        out.append(("needed libraries", f"NEEDED {sorted(obj.needed)}, "
                    f"not {sorted(want.needed_exactly)}"))
    if not obj.build_id:
        out.append(("build id", "no build id note (link with --build-id): its debug file "
                    "could not be named"))
    if want.version is not None:
        got = obj.note(*NOTE_VERSION)
        if len(got) != 1:
            out.append(("version", f"{len(got)} tarvo version notes, not 1 "
                        "(built from a checkout without src/version_note.cpp?)"))
        elif obj.version != want.version:
            out.append(("version", f"the object is version {obj.version}, not {want.version}"))
    if want.no_init:
        for tag, name in sorted(_INIT_TAGS.items()):
            if obj.has_tag(tag):
                out.append(("init code", f"has a {name} entry: code runs at load or unload"))
    if want.stripped:
        for name in obj.section_names:
            if name == ".symtab" or name.startswith(".debug_"):
                out.append(("stripped", f"has {name}"))
    return out


def _export_failures(obj, exports, node):
    want = set(exports)
    seen = set()
    wrong = {}  # what is wrong -> the symbols it is wrong with
    for s in obj.dynsyms:
        if not s.defined:
            continue
        if s.name in want:
            seen.add(s.name)
            if (s.type, s.bind, s.visibility) != (STT_FUNC, STB_GLOBAL, 0):
                wrong.setdefault("not global default-visibility functions", []).append(s.name)
            if node is not None and (s.version != node or s.hidden):
                where = f"@{s.version}" if s.version and s.hidden else \
                    f"@@{s.version}" if s.version else "without a version"
                wrong.setdefault(f"{where}, not @@{node}", []).append(s.name)
        elif node is not None and s.name == node and (s.type, s.shndx) == (STT_OBJECT, SHN_ABS):
            pass  # GNU ld's symbol for the version node; lld emits none
        elif (s.type, s.bind) == (STT_SECTION, STB_LOCAL):
            pass  # GNU ld's section symbols (ARM, x86, AArch64): local, name no code
        else:
            wrong.setdefault("defined, but no exports", []).append(s.name)
    if want - seen:
        wrong["missing"] = sorted(want - seen)
    for what, names in wrong.items():
        yield f"{len(names)} {what}: {', '.join(names)}"


def exports_of(version_script):
    """(node, [names]) of a version script of one node with global names,
    as src/tarvo.map is written."""
    with open(version_script, encoding="utf-8") as f:
        text = re.sub(r"/\*.*?\*/|#.*", "", f.read(), flags=re.S)
    m = re.match(r"\s*([A-Za-z_][\w.]*)\s*\{\s*global:\s*(.*?)\s*local:\s*\*;\s*\};\s*$", text,
                 re.S)
    if not m:
        raise ValueError(f"{version_script}: not a version script of one node")
    return m.group(1), [n.strip() for n in m.group(2).split(";") if n.strip()]
