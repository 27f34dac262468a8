#!/usr/bin/env python3
"""Runs clang-tidy over the translation units of src/, sim/ and tests/ in BUILD_DIR's
compile_commands.json, one process per core, and exits 1 on any finding.

A unit found clean leaves a stamp in BUILD_DIR/tidy-cache/ named by a hash of all its result
depends on: clang-tidy's version, the .clang-tidy files from the unit's folder up to the tree's
root, the compile command, and the unit as the preprocessor sees it (clang++ -E -C with the unit's
flags: every header it includes, with its comments, so a NOLINT counts). A later run checks again
only the units whose hash changed, and the stamps of no unit as it is now are removed. The build
directory's own units (moc) are Qt's and left out.

    scripts/tidy.py [BUILD_DIR]    (default: build)  JOBS sets the parallel runs (default: cores),
                                   CLANG_TIDY and CLANG_CXX the programs.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CLANG_TIDY = os.environ.get("CLANG_TIDY", "clang-tidy-14")
CLANG_CXX = os.environ.get("CLANG_CXX", "clang++-14")
# clang-tidy's chatter around the findings.
CHATTER = re.compile(
    r"^\d+ warnings?( and \d+ errors?)? generated\.$|^Suppressed \d+ warnings|"
    r"^Use -header-filter=|^Use -system-headers|^Error while processing|^$"
)


def own_units(build):
    """The compile_commands.json entries of the tree's own sources, each source once: the few that
    a benchmark or a second test program builds again differ only in their definitions."""
    entries = json.loads((build / "compile_commands.json").read_text())
    dirs = tuple(str(ROOT / d) + os.sep for d in ("src", "sim", "tests"))
    units = {}
    for entry in entries:
        if entry["file"].startswith(dirs):
            units.setdefault(entry["file"], entry)
    return list(units.values())


def preprocess_command(entry):
    """The unit's compile command as clang's preprocessor, writing to stdout."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command = [CLANG_CXX]
    rest = iter(args[1:])
    for arg in rest:
        if arg == "-o":
            next(rest, None)
        elif arg != "-c":
            command.append(arg)
    return command + ["-E", "-C", "-o", "-"]


def tidy_configs(source):
    """Every .clang-tidy clang-tidy may read for the unit, nearest last."""
    configs = []
    folder = source.parent
    while True:
        config = folder / ".clang-tidy"
        if config.is_file():
            configs.insert(0, config)
        if folder == ROOT or folder == folder.parent:
            return configs
        folder = folder.parent


def unit_key(entry, version):
    """The hash of all the unit's clang-tidy result depends on, or None if it cannot be had."""
    preprocessed = subprocess.run(
        preprocess_command(entry), cwd=entry["directory"], capture_output=True, check=False
    )
    if preprocessed.returncode != 0:
        return None
    digest = hashlib.sha256(version)
    for config in tidy_configs(Path(entry["file"])):
        digest.update(str(config).encode() + b"\0" + config.read_bytes() + b"\0")
    command = entry.get("arguments") or entry["command"]
    digest.update(json.dumps([entry["directory"], command, entry["file"]]).encode() + b"\0")
    digest.update(preprocessed.stdout)
    return digest.hexdigest()


def check(entry, build, cache, version):
    """Runs clang-tidy on one unit unless its stamp is there; returns (key, ran, findings)."""
    key = unit_key(entry, version)
    stamp = cache / key if key else None
    if stamp and stamp.exists():
        return key, False, ""
    started = time.monotonic()
    result = subprocess.run(
        [CLANG_TIDY, "-p", str(build), "--quiet", entry["file"]],
        capture_output=True,
        text=True,
        check=False,
    )
    output = re.sub(r"\x1b\[[0-9;]*m", "", result.stdout + result.stderr)
    findings = "\n".join(line for line in output.splitlines() if not CHATTER.search(line))
    if result.returncode != 0 and not findings:
        findings = f"{entry['file']}: clang-tidy exited with {result.returncode}"
    if result.returncode == 0 and not findings and stamp:
        # The stamp holds the seconds the check took, for whoever looks for the slow units.
        stamp.write_text(f"{time.monotonic() - started:.1f} {entry['file']}\n")
    return key, True, findings


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    jobs = int(os.environ.get("JOBS") or os.cpu_count() or 2)
    cache = build / "tidy-cache"
    cache.mkdir(exist_ok=True)
    version = subprocess.run([CLANG_TIDY, "--version"], capture_output=True, check=True).stdout
    # The longest sources first, so that no long one is left alone at the end.
    units = sorted(own_units(build), key=lambda e: -os.path.getsize(e["file"]))
    started = time.monotonic()
    keys = set()
    ran = 0
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [pool.submit(check, e, build, cache, version) for e in units]
        for future in concurrent.futures.as_completed(futures):
            key, unit_ran, findings = future.result()
            keys.add(key)
            ran += unit_ran
            if findings:
                failed += 1
                print(findings, flush=True)
    # The stamps of sources as they no longer are.
    for stamp in cache.iterdir():
        if stamp.name not in keys:
            stamp.unlink()
    print(
        f"clang-tidy: {len(units)} units, {ran} checked ({len(units) - ran} unchanged since a clean "
        f"check), {failed} with findings, {time.monotonic() - started:.0f} s on {jobs} jobs"
    )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
