#!/usr/bin/env python3
"""Writes the C++ tables of src/text/unicode.cpp from the Unicode Character Database.

Usage: gen_unicode_tables.py <ucd-dir> <output.inc>

Reads UnicodeData.txt and CompositionExclusions.txt (DerivedNormalizationProps.txt, when
present, is used to cross-check the derived composition exclusions). The output is written
to a temporary file and renamed, so a failed run never leaves a partial table behind.
"""

import os
import sys
import tempfile

MAX_CP = 0x110000

# Same order as TalvoCli::Unicode::Category; unicode.cpp checks it against kCategoryOrder.
CATEGORIES = [
    "Lu", "Ll", "Lt", "Lm", "Lo",
    "Mn", "Mc", "Me",
    "Nd", "Nl", "No",
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po",
    "Sm", "Sc", "Sk", "So",
    "Zs", "Zl", "Zp",
    "Cc", "Cf", "Cs", "Co", "Cn",
]

# Hangul syllables are composed and decomposed by arithmetic, not by table.
HANGUL_FIRST = 0xAC00
HANGUL_LAST = 0xD7A3
HANGUL_V_FIRST = 0x1161  # vowels, then trailing consonants, compose arithmetically
HANGUL_T_LAST = 0x11C2

FLAG_DECOMPOSES = 1
FLAG_SECOND = 2
FLAG_UPPER = 4
FLAG_LOWER = 8


class UcdError(Exception):
    pass


def data_lines(path):
    """(location, fields) for every non-comment line of a UCD file."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                yield f"{path}:{number}", [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    cp = int(text, 16)
    return cp, cp


class Ucd:
    def __init__(self):
        self.category = bytearray([CATEGORIES.index("Cn")]) * MAX_CP
        self.ccc = bytearray(MAX_CP)
        self.upper = {}
        self.lower = {}
        self.decomposition = {}  # canonical, one level, as in the file

    def read_unicode_data(self, path):
        range_first = None
        for where, fields in data_lines(path):
            try:
                range_first = self.read_unicode_data_line(fields, range_first)
            except (ValueError, IndexError, UcdError) as e:
                raise UcdError(f"{where}: {e}") from None
        if range_first is not None:
            raise UcdError(f"{path}: First without Last")
        # The file ends with the last private use range; a cut file would silently lose it.
        if self.category[0x10FFFD] != CATEGORIES.index("Co"):
            raise UcdError(f"{path}: incomplete (no U+10FFFD)")

    def read_unicode_data_line(self, fields, range_first):
        """Records one line; returns the start of a First/Last range it opens, else None."""
        if len(fields) != 15:
            raise UcdError(f"expected 15 fields, found {len(fields)}")
        cp = int(fields[0], 16)
        name, category, ccc = fields[1], fields[2], int(fields[3])
        if category not in CATEGORIES:
            raise UcdError(f"unknown category {category}")
        if name.endswith(", First>"):
            return cp
        first = cp
        if name.endswith(", Last>"):
            if range_first is None:
                raise UcdError("Last without First")
            first = range_first
        elif range_first is not None:
            raise UcdError("First without Last")
        for c in range(first, cp + 1):
            self.category[c] = CATEGORIES.index(category)
            self.ccc[c] = ccc
        decomposition = fields[5]
        if decomposition and not decomposition.startswith("<"):
            self.decomposition[cp] = [int(x, 16) for x in decomposition.split()]
        if fields[12]:
            self.upper[cp] = int(fields[12], 16)
        if fields[13]:
            self.lower[cp] = int(fields[13], 16)
        return None

    def full_decomposition(self, cp):
        parts = self.decomposition.get(cp)
        if parts is None:
            return [cp]
        out = []
        for part in parts:
            out.extend(self.full_decomposition(part))
        return out

    def composition_pairs(self, excluded):
        pairs = {}
        for cp, parts in self.decomposition.items():
            if cp in excluded:
                continue
            if len(parts) != 2:
                raise UcdError(f"U+{cp:04X}: composable decomposition of length {len(parts)}")
            pairs[(parts[0], parts[1])] = cp
        return pairs

    def full_composition_exclusions(self, listed):
        """Listed exclusions plus singletons and decompositions starting with a non-starter."""
        excluded = set(listed)
        for cp, parts in self.decomposition.items():
            if len(parts) == 1 or self.ccc[cp] != 0 or self.ccc[parts[0]] != 0:
                excluded.add(cp)
        return excluded


def read_code_point_set(path, prop=None):
    result = set()
    for where, fields in data_lines(path):
        if prop is not None and (len(fields) < 2 or fields[1] != prop):
            continue
        try:
            first, last = parse_range(fields[0])
        except ValueError as e:
            raise UcdError(f"{where}: {e}") from None
        result.update(range(first, last + 1))
    return result


def two_stage(values, width):
    """Smallest two-stage table over `values`: (shift, stage1, stage2)."""
    best = None
    for shift in range(4, 11):
        size = 1 << shift
        blocks = {}
        stage1 = []
        stage2 = bytearray()
        for start in range(0, len(values), size):
            block = bytes(values[start:start + size])
            index = blocks.get(block)
            if index is None:
                index = len(blocks)
                blocks[block] = index
                stage2 += block
            stage1.append(index)
        stage1_width = 1 if len(blocks) <= 0x100 else 2
        total = len(stage1) * stage1_width + len(stage2) * width
        if best is None or total < best[0]:
            best = (total, shift, stage1, stage2)
    return best[1], best[2], best[3]


def c_type(values):
    top = max(values, default=0)
    if top <= 0xFF:
        return "std::uint8_t"
    if top <= 0xFFFF:
        return "std::uint16_t"
    if top <= 0xFFFFFFFF:
        return "std::uint32_t"
    return "std::uint64_t"


def array(name, values, per_line=24):
    values = list(values)
    lines = [f"inline constexpr {c_type(values)} {name}[] = {{"]
    for start in range(0, len(values), per_line):
        lines.append(",".join(str(v) for v in values[start:start + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def emit_two_stage(prefix, values):
    shift, stage1, stage2 = two_stage(values, 1)
    return (f"inline constexpr unsigned {prefix}Shift = {shift};\n"
            + array(f"{prefix}Stage1", stage1)
            + array(f"{prefix}Stage2", stage2))


def generate(ucd_dir):
    ucd = Ucd()
    ucd.read_unicode_data(os.path.join(ucd_dir, "UnicodeData.txt"))
    listed = read_code_point_set(os.path.join(ucd_dir, "CompositionExclusions.txt"))
    excluded = ucd.full_composition_exclusions(listed)
    derived_path = os.path.join(ucd_dir, "DerivedNormalizationProps.txt")
    if os.path.exists(derived_path):
        published = read_code_point_set(derived_path, "Full_Composition_Exclusion")
        if published != excluded:
            diff = sorted(published ^ excluded)
            raise UcdError("derived composition exclusions differ from "
                           f"DerivedNormalizationProps.txt at U+{diff[0]:04X}")

    for cp in list(ucd.decomposition):
        if HANGUL_FIRST <= cp <= HANGUL_LAST:
            del ucd.decomposition[cp]

    decomposed = sorted(ucd.decomposition)
    pool = []
    packed = []
    for cp in decomposed:
        full = ucd.full_decomposition(cp)
        packed.append(len(pool) << 8 | len(full))
        pool.extend(full)

    pairs = ucd.composition_pairs(excluded)
    pair_keys = sorted(pairs)

    upper = sorted(ucd.upper.items())
    lower = sorted(ucd.lower.items())

    # Lets the hot paths skip the binary searches for the many characters with nothing to find.
    flags = bytearray(MAX_CP)
    for cp in decomposed:
        flags[cp] |= FLAG_DECOMPOSES
    for _, second in pair_keys:
        flags[second] |= FLAG_SECOND
    for cp in range(HANGUL_V_FIRST, HANGUL_T_LAST + 1):
        flags[cp] |= FLAG_SECOND
    for cp, _ in upper:
        flags[cp] |= FLAG_UPPER
    for cp, _ in lower:
        flags[cp] |= FLAG_LOWER

    out = [
        "// Generated by tools/gen_unicode_tables.py from the Unicode Character Database.\n",
        "// Do not edit.\n\n",
        f'inline constexpr char kCategoryOrder[] = "{"".join(CATEGORIES)}";\n',
        emit_two_stage("kCategory", ucd.category),
        emit_two_stage("kCombiningClass", ucd.ccc),
        "// Bits: 1 has a table decomposition, 2 may be the second of a composed pair,\n",
        "// 4 has a simple upper case, 8 has a simple lower case.\n",
        emit_two_stage("kFlags", flags),
        "// Simple case mappings: sorted code points and what each maps to.\n",
        array("kUpperFrom", [a for a, _ in upper]),
        array("kUpperTo", [b for _, b in upper]),
        array("kLowerFrom", [a for a, _ in lower]),
        array("kLowerTo", [b for _, b in lower]),
        "// Full canonical decompositions (Hangul excluded): sorted code points; for each,\n",
        "// offset into kDecompositionPool << 8 | length.\n",
        array("kDecomposed", decomposed),
        array("kDecompositionSlice", packed),
        array("kDecompositionPool", pool),
        "// Primary composites: sorted keys first << 21 | second, and the composite of each.\n",
        array("kCompositionKey", [a << 21 | b for a, b in pair_keys]),
        array("kComposite", [pairs[k] for k in pair_keys]),
    ]
    return "".join(out)


def write_atomically(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".unicode_tables.", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        os.chmod(temp, 0o644)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} <ucd-dir> <output.inc>", file=sys.stderr)
        return 2
    try:
        write_atomically(argv[2], generate(argv[1]))
    except (OSError, UcdError) as e:
        print(f"gen_unicode_tables: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
