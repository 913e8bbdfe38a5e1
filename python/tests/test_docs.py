"""The README's and the docs' examples, run as written: the shell and Python
snippets in a folder of their own (those that need root, a network or a
build are checked to be what CI runs instead), and the resource files'
worked examples against the files the tool exports."""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCS = [os.path.join(ROOT, "README.md")] + sorted(
    os.path.join(ROOT, "docs", name) for name in os.listdir(os.path.join(ROOT, "docs"))
    if name.endswith(".md"))
TOOL = os.environ.get("VIRUDOZI_TOOL")
# What a snippet may not do here: become root, reach a network or a printer,
# or build the project again.
NOT_HERE = re.compile(r"\b(sudo|apt|lpadmin|lp|pip install|cmake|cpack)\b")


def snippets(language):
    """(file, line, text) of every fenced block of `language`."""
    found = []
    for path in DOCS:
        lines = open(path).read().split("\n")
        i = 0
        while i < len(lines):
            if lines[i].strip() == "```" + language:
                start = i + 1
                i += 1
                while lines[i].strip() != "```":
                    i += 1
                found.append((os.path.relpath(path, ROOT), start + 1,
                              "\n".join(lines[start:i])))
            i += 1
    return found


def ids(found):
    return ["%s:%d" % (path, line) for path, line, _ in found]


@pytest.fixture
def folder(tmp_path):
    """A folder with what the snippets name: scans/ with a good and a broken
    page."""
    from PIL import Image
    (tmp_path / "scans").mkdir()
    rng = np.random.default_rng(3)
    Image.fromarray(rng.integers(0, 256, (30, 40, 3), dtype=np.uint8)).save(
        tmp_path / "scans" / "a.png")
    good = (tmp_path / "scans" / "a.png").read_bytes()
    (tmp_path / "scans" / "bad.png").write_bytes(good[:len(good) // 2])
    return tmp_path


def environment():
    env = dict(os.environ)
    # The snippets run elsewhere: the package's path as an absolute one.
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in
                                        env.get("PYTHONPATH", "").split(os.pathsep) if p)
    if TOOL:
        env["PATH"] = os.path.dirname(TOOL) + os.pathsep + env.get("PATH", "")
    return env


SHELL = snippets("sh")
PYTHON = snippets("python")


@pytest.mark.skipif(TOOL is None, reason="VIRUDOZI_TOOL names no tool to run")
@pytest.mark.parametrize("path,line,text", SHELL, ids=ids(SHELL))
def test_shell_examples_run(folder, path, line, text):
    if NOT_HERE.search(text):
        # Installing and building: CI runs these very commands.
        ci = [c.split() for c in open(os.path.join(ROOT, ".ci", "run")).read().split("\n")
              if "pip" in c and " install " in c]
        for command in text.split("\n"):
            if "pip install" in command:
                words = command.split("#")[0].split()[1:]  # what follows the pip
                assert any(set(words) <= set(run) for run in ci), \
                    "%s:%d: CI does not run '%s'" % (path, line, command)
        return
    if "tiffinfo" in text and shutil.which("tiffinfo") is None:
        pytest.skip("tiffinfo (libtiff-tools) is not installed")
    result = subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=folder,
                            capture_output=True, text=True, env=environment(), timeout=300)
    assert result.returncode == 0, "%s:%d:\n%s%s" % (path, line, result.stdout, result.stderr)
    # What the comments say comes out does.
    for command in text.split("\n"):
        if "tiffinfo" in command:
            assert "1440, 720 pixels/inch" in result.stdout and "light-cyan" in result.stdout
        if command.startswith("ls again"):
            assert "page-1" in result.stdout and "page-4" in result.stdout, result.stdout


@pytest.mark.parametrize("path,line,text", PYTHON, ids=ids(PYTHON))
def test_python_examples_run(folder, path, line, text):
    pytest.importorskip("PIL")
    if "batch.run" in text:
        pytest.importorskip("distributed")
    result = subprocess.run([sys.executable, "-c", text], cwd=folder, capture_output=True,
                            text=True, env=environment(), timeout=300)
    assert result.returncode == 0, "%s:%d:\n%s%s" % (path, line, result.stdout, result.stderr)
    # The lines the snippet shows as its output (comments starting "# ")
    # are what it prints, numbers aside.
    shown = [c[2:] for c in re.findall(r"^# .*$", text, re.M)]
    for want in shown:
        words = [w for w in re.split(r"\s+", want) if w and not re.match(r"^[\d.(]", w)]
        assert all(w in result.stdout for w in words if w not in ("-", "(...)")), \
            "%s:%d: '%s' not in\n%s" % (path, line, want, result.stdout)


def hex_lines(text):
    """{offset: bytes} of the xxd lines of a block, the '...' rows left out."""
    rows = {}
    for line in text.split("\n"):
        match = re.match(r"^([0-9a-f]{8}): ((?:[0-9a-f]{4} ?)+(?:[0-9a-f]{2} )?)", line)
        if match and "..." not in line.split("  ")[0]:
            rows[int(match.group(1), 16)] = bytes.fromhex(match.group(2).replace(" ", ""))
        elif match:
            cut = match.group(2).split("...")[0]
            rows[int(match.group(1), 16)] = bytes.fromhex(cut.replace(" ", ""))
    return rows


@pytest.mark.skipif(TOOL is None, reason="VIRUDOZI_TOOL names no tool to run")
def test_the_resource_files_worked_examples_are_the_exported_files(tmp_path):
    subprocess.run([TOOL, "resources", "export", str(tmp_path)], check=True,
                   capture_output=True, timeout=300)
    text = open(os.path.join(ROOT, "docs", "resources.md")).read()
    blocks = re.findall(r"```\n(.*?)```", text, re.S)
    lut = next(b for b in blocks if b.startswith("00000000:"))
    data = (tmp_path / "lut-41.bin").read_bytes()
    rows = hex_lines(lut)
    assert rows and 0xa0 in rows and 0xb0 in rows
    for offset, want in rows.items():
        assert data[offset:offset + len(want)] == want, "lut-41.bin at 0x%x" % offset
    said = re.search(r"(\d+)\s+bytes, as `xxd lut-41.bin`", text).group(1)
    assert int(said) == len(data)
    rich = re.search(r": (\d+), (\d+) and (\d+) of cyan", text)
    assert rich and [int(v) for v in rich.groups()] == list(data[172:175])
    directory = next(b for b in blocks if b.startswith("f4 01"))
    assert bytes.fromhex(directory.split("\n")[0]) == (tmp_path / "directory-204.bin").read_bytes()
    grid = next(b for b in blocks if b.startswith("20 00"))
    assert bytes.fromhex("".join(line.split("  ")[0] for line in grid.split("\n"))) == \
        (tmp_path / "grid-500.bin").read_bytes()
    table = next(b for b in blocks if b.startswith("/ virudozi default mode table"))
    exported = (tmp_path / "modetable-0.txt").read_text().split("\n")
    at = 0
    for line in table.rstrip("\n").split("\n"):
        if line == "...":
            continue
        assert line in exported[at:], "modetable-0.txt lacks '%s' (in its order)" % line
        at = exported.index(line, at) + 1
