"""What the Python checkers share: their command line, a table of cases run
one after the other, a scratch folder of their own, and the closing line.

    import checks
    args = checks.arguments(__doc__, ("source",), ("--cc", {"required": True}))
    with checks.scratch("velnor-example-") as folder:
        return checks.run([("case name", lambda: errors_of_the_case()), ...])

A case is a name and a function that returns the faults it found (a list of
texts; empty when the case holds), or None when it could not run here
(skipped). run() prints one line per case and closes with
`N passed, N failed` (and `, N skipped`); its result is the exit status:
1 when a case failed, 77 (CTest's skip) when every case was skipped.
"""
import argparse
import contextlib
import shutil
import sys
import tempfile
import traceback

SKIPPED = 77


def arguments(doc, *parameters, argv=None):
    """The parsed command line: each parameter is (name or flags..., {argparse
    options}) or just the names; the usage text is the checker's doc."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    for parameter in parameters:
        options = parameter[-1] if isinstance(parameter[-1], dict) else {}
        names = parameter[:-1] if options else parameter
        parser.add_argument(*names, **options)
    return parser.parse_args(argv)


@contextlib.contextmanager
def scratch(prefix):
    """A folder of this run only, removed after it, so that two runs of one
    build tree at once cannot meet in it."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run(cases):
    """Runs each (name, function) case; prints the faults and the closing
    line; returns the exit status."""
    passed = failed = skipped = 0
    for name, case in cases:
        try:
            faults = case()
        except Exception:  # a checker's own crash fails its case, with the trace
            faults = [traceback.format_exc()]
        if faults is None:
            skipped += 1
            print(f"skipped: {name}")
        elif faults:
            failed += 1
            for fault in faults:
                print(f"FAIL: {name}: {fault}", file=sys.stderr)
        else:
            passed += 1
            print(f"ok: {name}")
    sys.stderr.flush()
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    if failed:
        return 1
    return SKIPPED if skipped and not passed else 0
