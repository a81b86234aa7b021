#!/usr/bin/env python3
"""Fails when the map pages name what is not there.

Reads ARCHITECTURE.md, CONTRIBUTING.md and platform/README.md and checks, for every
backticked name:
  - a path (holding "/" or ending in a file extension) exists in the tree, or is a build
    output that .gitignore names;
  - a function or constant the page places in a source file is defined there. A page places
    a name in a file by writing `name` (`file`), by a parenthesis that ends in a file
    (`a`, `b`, `file`), by `file`: `a`, `b`, or in a table row that begins with the file;
  - the code map of ARCHITECTURE.md names every module of the five product folders.
Prints one line per fault and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys

PAGES = ["ARCHITECTURE.md", "CONTRIBUTING.md", "platform/README.md"]
PRODUCT_FOLDERS = ["programs", "inspect", "generator", "services", "platform"]
SOURCE_SUFFIXES = (".cpp", ".h", ".c")
FILE_SUFFIXES = SOURCE_SUFFIXES + (".sh", ".py", ".md", ".cmake", ".txt", ".json", ".1", ".5",
                                   ".service", ".timer", ".path", ".rc", ".xml")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
TICKED = re.compile(r"`([^`]+)`")
# What a build writes into the Windows zip, named by the pages but not kept in the tree.
BUILT = {"CHANGELOG.txt", "LICENSE.txt", "SHA256SUMS"}

os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def tracked_files():
    try:
        out = subprocess.run(["git", "ls-files"], check=True, capture_output=True, text=True)
        return out.stdout.split()
    except (OSError, subprocess.CalledProcessError):
        found = []
        for root, dirs, files in os.walk("."):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            found += [os.path.relpath(os.path.join(root, f)) for f in files]
        return found


FILES = tracked_files()
FOLDERS = {os.path.dirname(f) for f in FILES}
for folder in list(FOLDERS):
    while folder:
        FOLDERS.add(folder)
        folder = os.path.dirname(folder)
BY_BASENAME = {}
for f in FILES:
    BY_BASENAME.setdefault(os.path.basename(f), []).append(f)


def is_path(token):
    if " " in token or token.startswith(("-", "/", "~", "$")) or "://" in token:
        return False
    return "/" in token or token.endswith(FILE_SUFFIXES)


def ignored(token):
    result = subprocess.run(["git", "check-ignore", "-q", "--no-index", token],
                            capture_output=True)
    return result.returncode == 0


def resolve(token, page):
    """The tracked files a path names; empty when it names none."""
    token = token.rstrip("/")
    if any(c in token for c in "<>*$") or re.match(r"^\.[a-z0-9]+$", token):
        return None  # a pattern, a placeholder or a bare extension, not one path
    for candidate in (token, os.path.normpath(os.path.join(os.path.dirname(page), token))):
        if candidate in FILES or candidate in FOLDERS:
            return [candidate]
        # A module by its name alone: the .h/.cpp pair.
        pair = [candidate + suffix for suffix in (".h", ".cpp") if candidate + suffix in FILES]
        if pair:
            return pair
    if "/" not in token:
        return (BY_BASENAME.get(token, []) + BY_BASENAME.get(token + ".h", [])
                + [f for f in FOLDERS if os.path.basename(f) == token])
    return []


DEFINITIONS = {}


def defines(path, name):
    """Whether a source file declares or defines name at its top level."""
    if path not in DEFINITIONS:
        try:
            with open(path, encoding="utf-8", errors="replace") as source:
                DEFINITIONS[path] = [line for line in source.read().splitlines()
                                     if line and not line[0].isspace()
                                     and not line.startswith(("//", "#include", "}"))]
        except OSError:
            DEFINITIONS[path] = []
    word = re.compile(r"(^|[^A-Za-z0-9_:.>])" + re.escape(name) + r"\b")
    for line in DEFINITIONS[path]:
        match = word.search(line)
        if match and not line.lstrip().startswith(("return", "//")):
            return True
    # An enum's value or a struct's field sits one level in.
    with open(path, encoding="utf-8", errors="replace") as source:
        return re.search(r"^  " + re.escape(name) + r"\b\s*([,=;{(]|$)", source.read(),
                         re.MULTILINE) is not None


def placements(line):
    """(name, file token) pairs that a line of a page places."""
    pairs = []
    # A table row that begins with a file places every bare name of the row in it, unless a
    # nearer file claims the name.
    row_file = None
    row = re.match(r"^\|\s*`([^`]+)`\s*\|", line)
    if row and is_path(row.group(1)) and row.group(1).endswith(SOURCE_SUFFIXES):
        row_file = row.group(1)
    claimed = set()
    # Parentheses: each file claims the names listed right before it (`a`, `b`, `file`).
    for group in re.finditer(r"\(([^()]*)\)", line):
        pending = []
        for piece in re.split(r"(`[^`]+`)", group.group(1)):
            if piece.startswith("`") and piece.endswith("`") and len(piece) > 1:
                token = piece[1:-1]
                if is_path(token):
                    pairs += [(name, token) for name in pending]
                    claimed.update(pending)
                    pending = []
                elif IDENT.match(token):
                    pending.append(token)
                else:
                    pending = []
            elif piece.strip() not in ("", ",", "and", ", and", "or"):
                pending = []
    # `name` (`file`...: the name right before a parenthesis that begins with a file.
    for match in re.finditer(r"`([A-Za-z_][A-Za-z0-9_]*)` \(`([^`]+)`", line):
        if is_path(match.group(2)):
            pairs.append((match.group(1), match.group(2)))
            claimed.add(match.group(1))
    # `file`: `a`, `b`: the names after a file and a colon, up to the next file.
    for match in re.finditer(r"`([^`]+)`: ((?:`[^`]+`(?:, | and |; )?)+)", line):
        if is_path(match.group(1)):
            for token in TICKED.findall(match.group(2)):
                if is_path(token):
                    break
                if IDENT.match(token):
                    pairs.append((token, match.group(1)))
                    claimed.add(token)
    if row_file:
        cells = "|".join(line.split("|")[2:])
        for group in re.finditer(r"\(([^()]*)\)", cells):
            tokens = TICKED.findall(group.group(1))
            if any(is_path(token) for token in tokens):
                continue
            for token in tokens:
                if re.match(r"^[a-z][a-z0-9]*_[a-z0-9_]+$", token) and token not in claimed:
                    pairs.append((token, row_file))
    return pairs


def units(page):
    """The page's table rows one by one, its other text a paragraph at a time (a parenthesis
    may span lines), each with the line it begins on; fenced code is left out."""
    fence = False
    paragraph, start = [], 0
    with open(page, encoding="utf-8") as text:
        lines = text.read().splitlines()
    for number, line in enumerate(lines + [""], 1):
        if line.startswith("```"):
            fence = not fence
        boundary = fence or line.startswith("```") or not line.strip() or line.startswith("|") \
            or line.startswith("#") or re.match(r"^\s*(- |\d+\. )", line)
        if boundary and paragraph:
            yield f"{page}:{start}", " ".join(paragraph)
            paragraph = []
        if fence or line.startswith("```") or not line.strip() or line.startswith("#"):
            continue
        if line.startswith("|"):
            yield f"{page}:{number}", line
            continue
        if not paragraph:
            start = number
        paragraph.append(line.strip())


def main():
    faults = []
    for page in PAGES:
        for where, unit in units(page):
            for token in TICKED.findall(unit):
                if is_path(token):
                    files = resolve(token, page)
                    if files == [] and token not in BUILT and not ignored(token):
                        faults.append(f"{where}: `{token}` does not exist")
            for name, token in placements(unit):
                files = resolve(token, page)
                if not files:
                    continue
                sources = [f for f in files if f.endswith(SOURCE_SUFFIXES)]
                if sources and not any(defines(f, name) for f in sources):
                    faults.append(f"{where}: `{name}` is not defined in `{token}`")
    with open("ARCHITECTURE.md", encoding="utf-8") as text:
        page = text.read()
    code_map = page.split("## Code map", 1)[-1].split("\n## ", 1)[0]
    named = set(TICKED.findall(code_map))
    for f in FILES:
        folder = f.split("/", 1)[0]
        if folder not in PRODUCT_FOLDERS or not f.endswith(".h"):
            continue
        module = os.path.basename(f)[:-2]
        if module.endswith(("_internal", "_shared")) or module.endswith("_test"):
            continue
        forms = {module, module + ".h", module + ".cpp", f, f[:-2] + ".cpp"}
        if not forms & named and not any(module in n for n in named):
            faults.append(f"ARCHITECTURE.md: the code map does not name the module `{f[:-2]}`")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-map: {len(faults)} statements of the map pages do not match the tree",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
