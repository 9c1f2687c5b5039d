"""What a shipped shared object must be, checked on the object itself.

One implementation of the packaging rules, for the release packaging
(package_android.py) and the suite's checks (tests/elf_check.py). It reads
the ELF tables in Python, whichever linker made the object and whatever the
host's binutils can read, so that an object of any of the four Android ABIs
is checked the same way on any machine.

  obj = Elf(path)                       # ElfError when it is no ELF object
  for rule, detail in check(obj, want):
      print(f"{path}: {rule}: {detail}")

Each failure names its rule, one of RULES.
"""
import re
import struct

# Each rule's name, as failures report it.
RULES = ("machine", "page size", "exports", "soname", "immediate binding", "never unloaded",
         "text relocations", "executable stack", "needed libraries", "version", "init code",
         "stripped")

# (ELF class, e_machine) of each platform the library ships for.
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

PT_LOAD, PT_GNU_STACK, PF_X = 1, 0x6474E551, 1
SHT_SYMTAB, SHT_DYNAMIC, SHT_NOTE, SHT_DYNSYM = 2, 6, 7, 11
SHT_GNU_VERDEF, SHT_GNU_VERSYM = 0x6FFFFFFD, 0x6FFFFFFF
DT_NEEDED, DT_SONAME, DT_TEXTREL, DT_BIND_NOW, DT_FLAGS = 1, 14, 22, 24, 30
DT_FLAGS_1 = 0x6FFFFFFB
DF_TEXTREL, DF_BIND_NOW, DF_1_NOW, DF_1_NODELETE = 0x4, 0x8, 0x1, 0x8
_INIT_TAGS = {12: "INIT", 13: "FINI", 25: "INIT_ARRAY", 26: "FINI_ARRAY", 32: "PREINIT_ARRAY"}
STT_OBJECT, STT_FUNC, STT_SECTION = 1, 2, 3
STB_LOCAL, STB_GLOBAL = 0, 1
SHN_UNDEF, SHN_ABS = 0, 0xFFF1
NT_GNU_BUILD_ID = 3
NOTE_VERSION = ("tarvo", 1)  # the note version_note.cpp writes: name, type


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
    """The tables of a shared object that the rules read, from its section
    headers (which strip keeps)."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if len(d) < 52 or d[:4] != b"\x7fELF" or d[4] not in (1, 2) or d[5] not in (1, 2):
            raise ElfError("not an ELF object")
        self.elf_class = d[4]
        self._e = "<" if d[5] == 1 else ">"
        wide = self.elf_class == 2
        try:
            head = self._unpack("HHIQQQIHHHHHH" if wide else "HHIIIIIHHHHHH", 16)
            (_, self.machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
             shstrndx) = head
            self.segments = [self._unpack("IIQQQQQQ" if wide else "IIIIIIII", phoff + i * phentsize)
                             for i in range(phnum)]
            if not wide:  # p_type, p_offset, ..., p_flags, p_align: p_flags second as in 64-bit
                self.segments = [(s[0], s[6], s[1], s[2], s[3], s[4], s[5], s[7])
                                 for s in self.segments]
            self.sections = [self._unpack("IIQQQQIIQQ" if wide else "IIIIIIIIII",
                                          shoff + i * shentsize) for i in range(shnum)]
            if not self.sections:
                raise ElfError("no section headers")
            names = self.sections[shstrndx]
            self.section_names = [self._str(names, s[0]) for s in self.sections]
            self._read_dynamic()
            self._read_symbols()
            self._read_notes()
        except (struct.error, IndexError, ValueError) as e:  # ValueError: UnicodeDecodeError too
            raise ElfError(f"truncated or malformed ELF tables ({e})") from None

    @property
    def kind(self):
        return (self.elf_class, self.machine)

    # Section header fields: name, type, flags, addr, offset, size, link,
    # info, addralign, entsize. Segment fields: type, flags, offset, vaddr,
    # paddr, filesz, memsz, align.
    def _unpack(self, fmt, offset):
        return struct.unpack_from(self._e + fmt, self.data, offset)

    def _body(self, sec):
        return self.data[sec[4]:sec[4] + sec[5]]

    def _str(self, strtab, offset):
        body = self._body(strtab)
        end = body.index(b"\0", offset)
        return body[offset:end].decode("utf-8")

    def _of_type(self, typ):
        return [s for s in self.sections if s[1] == typ]

    def _read_dynamic(self):
        self.dynamic = []  # (tag, value)
        self.needed, self.soname = [], None
        for sec in self._of_type(SHT_DYNAMIC):
            fmt, size = ("qQ", 16) if self.elf_class == 2 else ("iI", 8)
            strtab = self.sections[sec[6]]
            for i in range(sec[5] // size):
                tag, val = self._unpack(fmt, sec[4] + i * size)
                if tag == 0:
                    break
                self.dynamic.append((tag, val))
                if tag == DT_NEEDED:
                    self.needed.append(self._str(strtab, val))
                elif tag == DT_SONAME:
                    self.soname = self._str(strtab, val)

    def flags(self, tag):
        return sum(v for t, v in self.dynamic if t == tag)

    def has_tag(self, tag):
        return any(t == tag for t, _ in self.dynamic)

    def _versions(self):
        """Version index -> name, from the definitions (verdef)."""
        out = {}
        for sec in self._of_type(SHT_GNU_VERDEF):
            strtab = self.sections[sec[6]]
            at = sec[4]
            for _ in range(sec[7]):  # sh_info: the number of definitions
                _, _, ndx, cnt, _, aux, nxt = self._unpack("HHHHIII", at)
                if cnt:
                    name, _ = self._unpack("II", at + aux)
                    out[ndx] = self._str(strtab, name)
                if not nxt:
                    break
                at += nxt
        return out

    def _read_symbols(self):
        self.dynsyms = []
        dynsym = self._of_type(SHT_DYNSYM)
        if not dynsym:
            return
        sec = dynsym[0]
        strtab = self.sections[sec[6]]
        versym = self._of_type(SHT_GNU_VERSYM)
        names = self._versions()
        fmt, size = ("IBBHQQ", 24) if self.elf_class == 2 else ("IIIBBH", 16)
        for i in range(1, sec[5] // size):
            f = self._unpack(fmt, sec[4] + i * size)
            name, info, other, shndx = (f[0], f[1], f[2], f[3]) if self.elf_class == 2 \
                else (f[0], f[3], f[4], f[5])
            ver = self._unpack("H", versym[0][4] + 2 * i)[0] if versym else 1
            # Indices 0 and 1 are "local" and "global, unversioned".
            node = names.get(ver & 0x7FFF) if ver & 0x7FFF > 1 else None
            self.dynsyms.append(Symbol(self._str(strtab, name), info & 0xF, info >> 4, other & 3,
                                       shndx, node, bool(ver & 0x8000)))

    def _read_notes(self):
        self.notes = []  # (name, type, desc bytes)
        for sec in self._of_type(SHT_NOTE):
            align = max(4, sec[8])
            body, at = self._body(sec), 0
            while at + 12 <= len(body):
                namesz, descsz, typ = struct.unpack_from(self._e + "III", body, at)
                name_at = at + 12
                desc_at = name_at + -(-namesz // align) * align
                name = body[name_at:name_at + namesz].rstrip(b"\0").decode("utf-8", "replace")
                self.notes.append((name, typ, body[desc_at:desc_at + descsz]))
                at = desc_at + -(-descsz // align) * align

    def note(self, name, typ):
        return [d for n, t, d in self.notes if (n, t) == (name, typ)]

    @property
    def build_id(self):
        ids = self.note("GNU", NT_GNU_BUILD_ID)
        return ids[0].hex() if ids else None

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
    loads = [s for s in obj.segments if s[0] == PT_LOAD]
    if not loads:
        out.append(("page size", "no LOAD segment"))
    for align in sorted({s[7] for s in loads if s[7] < PAGE}):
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
    stacks = [s for s in obj.segments if s[0] == PT_GNU_STACK]
    if not stacks:
        out.append(("executable stack", "no GNU_STACK segment: the stack may be executable"))
    elif stacks[0][1] & PF_X:
        out.append(("executable stack", "the GNU_STACK segment is executable"))
    if want.needed_within is not None:
        extra = [n for n in obj.needed if n not in want.needed_within]
        if extra:
            out.append(("needed libraries", f"needs {', '.join(extra)}, beyond "
                        f"{', '.join(sorted(want.needed_within))}"))
    if want.needed_exactly is not None and sorted(obj.needed) != sorted(want.needed_exactly):
        out.append(("needed libraries", f"NEEDED {sorted(obj.needed)}, "
                    f"not {sorted(want.needed_exactly)}"))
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
