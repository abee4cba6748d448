#!/usr/bin/env python3
"""Checks the result-code tables of the docs against velnor.h, their source.

    check_result_tables.py SOURCE_DIR FILE...

- A result table is a Markdown table whose rows begin with a number. It lists
  every result code of velnor.h once, in the words of VelnorResultText; a
  middle column, where there is one, names the code's constant
  (`VELNOR_ERR_NO_REPLY`) or its short name (NO_REPLY). Rows of numbers that
  are not result codes (a program's own exit status) are the table's own.
- A function table (a header row `| Function | ... | Wait | Codes |`) gives
  each function the result codes of the @retval lines of its comment in
  velnor.h, and the wait budget that the comment names.

A file given must hold at least one table of either kind.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import checks  # noqa: E402


def read_header(source):
    with open(os.path.join(source, "include", "velnor.h"), encoding="utf-8") as f:
        return f.read()


def result_texts(header):
    """Code -> (constant, text of VelnorResultText)."""
    codes = {name: int(value) for name, value in re.findall(r"#define (VELNOR_(?:OK|ERR_\w+))\s+(\d+)", header)}
    body = re.search(r"VelnorResultText\(int code\)\s*\{(.*?)\n\}", header, re.S).group(1)
    texts = {}
    for name, literal in re.findall(r'case (VELNOR_\w+):\s*return ((?:\s*"[^"]*")+);', body):
        texts[codes[name]] = (name, "".join(re.findall(r'"([^"]*)"', literal)))
    return texts


def function_docs(header):
    """Function -> (its result codes, its wait budget or None) from its comment."""
    codes = {name: int(value) for name, value in re.findall(r"#define (VELNOR_(?:OK|ERR_\w+))\s+(\d+)", header)}
    docs = {}
    for comment, name in re.findall(r"/\*\*((?:(?!\*/).)*)\*/\s*VELNOR_API\s+\w+\s+VELNOR_CALL\s+(\w+)\(", header, re.S):
        retvals = {codes[c] for c in re.findall(r"@retval\s+(VELNOR_\w+)", comment)}
        budget = re.search(r"[Ww]ait budget: (\d+) polls", comment)
        docs[name] = (retvals, int(budget.group(1)) if budget else None)
    return docs


def tables(text):
    """Each Markdown table as a list of rows, a row as its list of cells."""
    found, current = [], []
    for line in text.splitlines() + [""]:
        stripped = line.strip()
        if stripped.startswith("|") and stripped.endswith("|"):
            current.append([cell.strip() for cell in stripped[1:-1].split("|")])
        elif current:
            found.append(current)
            current = []
    return found


def code_list(cell):
    """'0, 2–5, 9' -> {0, 2, 3, 4, 5, 9}; '—' -> set()."""
    codes = set()
    for part in cell.replace("–", "-").split(","):
        part = part.strip()
        if re.fullmatch(r"\d+-\d+", part):
            low, high = map(int, part.split("-"))
            codes.update(range(low, high + 1))
        elif part.isdigit():
            codes.add(int(part))
    return codes


def check_result_table(where, rows, texts):
    errors = []
    listed = {}
    for cells in rows:
        if not cells[0].isdigit() or int(cells[0]) not in texts:
            continue
        code = int(cells[0])
        constant, text = texts[code]
        if code in listed:
            errors.append(f"{where}: code {code} listed twice")
        listed[code] = cells
        if len(cells) > 2:
            name = cells[1].strip("`")
            if name not in (constant, constant.replace("VELNOR_ERR_", "").replace("VELNOR_", "")):
                errors.append(f"{where}: code {code} is named {cells[1]}, velnor.h names it {constant}")
        if cells[-1] != text:
            errors.append(f"{where}: code {code} reads '{cells[-1]}', velnor.h '{text}'")
    missing = sorted(set(texts) - set(listed))
    if missing:
        errors.append(f"{where}: no row for code(s) {missing} of velnor.h")
    return errors


def check_function_table(where, rows, docs):
    errors = []
    header = rows[0]
    wait, codes = header.index("Wait"), header.index("Codes")
    seen = set()
    for cells in rows[2:]:
        name = re.match(r"`(\w+)\(", cells[0])
        if not name or name.group(1) not in docs:
            errors.append(f"{where}: '{cells[0]}' is no function of velnor.h")
            continue
        name = name.group(1)
        seen.add(name)
        retvals, budget = docs[name]
        if code_list(cells[codes]) != retvals:
            errors.append(f"{where}: {name} returns {cells[codes]}, velnor.h {sorted(retvals)}")
        listed_wait = re.match(r"\d+", cells[wait])
        if (int(listed_wait.group(0)) if listed_wait else None) != budget:
            errors.append(f"{where}: {name} waits '{cells[wait]}', velnor.h names a budget of {budget} polls")
    missing = sorted(set(docs) - seen)
    if missing:
        errors.append(f"{where}: no row for {missing}")
    return errors


def check_file(path, source, texts, docs):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    errors, checked = [], 0
    for number, rows in enumerate(tables(text), 1):
        where = f"{os.path.relpath(path, source)}, table {number}"
        if "Function" in rows[0] and "Codes" in rows[0]:
            errors += check_function_table(where, rows, docs)
            checked += 1
        elif any(cells[0].isdigit() and int(cells[0]) in texts for cells in rows):
            errors += check_result_table(where, rows, texts)
            checked += 1
    if not checked:
        errors.append(f"{path}: no result or function table")
    return errors


def main():
    args = checks.arguments(__doc__, ("source",), ("files", {"nargs": "+"}))
    header = read_header(args.source)
    texts, docs = result_texts(header), function_docs(header)
    cases = [("velnor.h", lambda: [] if len(texts) >= 7 and len(docs) >= 19 else
              ["cannot read its result texts or its functions' comments"])]
    cases += [(os.path.relpath(path, args.source), lambda path=path: check_file(path, args.source, texts, docs))
              for path in args.files]
    return checks.run(cases)


if __name__ == "__main__":
    sys.exit(main())
