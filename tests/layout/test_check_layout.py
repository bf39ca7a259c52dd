"""scripts/check-layout over small planted trees: each row puts one include
line into one file of a product folder and says whether the layout table
allows it. The real tree must pass as well."""

import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("PORCHLIGHT_SOURCE", pathlib.Path(__file__).parents[2]))
CHECK = SOURCE / "scripts" / "check-layout"

# (id, file in the tree, include line, the fault the check names or None)
ROWS = [
    ("own folder", "jtext/A.cpp", '#include "jtext/CodeKind.h"', None),
    ("every folder may use textbytes", "mailtext/A.cpp", '#include "textbytes/TextBytes.h"', None),
    ("settings uses platform", "settings/A.cpp", '#include "platform/SettingsStoreFile.h"', None),
    ("cgi uses every folder below", "cgi/A.cpp", '#include "guard/FormToken.h"', None),
    ("tools use the subsystems", "tools/check/A.cpp", '#include "settings/ZRegistry.h"', None),
    ("platform includes POSIX", "platform/A.cpp", "#include <sys/stat.h>", None),
    ("guard uses the crypto library", "guard/A.cpp", "#include <sodium.h>", None),
    ("C++ library anywhere", "textbytes/A.h", "#include <string_view>", None),
    ("a comment is no include", "jtext/A.cpp", '// #include "cgi/ZCgi.h"', None),
    ("jtext uses nothing but textbytes", "jtext/A.cpp", '#include "platform/File.h"',
     "jtext/A.cpp:2: jtext/ may not include from platform/"),
    ("platform is the bottom", "platform/A.cpp", '#include "settings/SettingsStore.h"',
     "platform/A.cpp:2: platform/ may not include from settings/"),
    ("textbytes uses nothing", "textbytes/A.h", '#include "jtext/TextBytes.h"',
     "textbytes/A.h:2: textbytes/ may not include from jtext/"),
    ("no folder reaches up", "smtp/A.cpp", '#include "cgi/ZString.h"',
     "smtp/A.cpp:2: smtp/ may not include from cgi/"),
    ("the parser stays out of the host layer", "mailtext/A.cpp", '#include "settings/ZRegistry.h"',
     "mailtext/A.cpp:2: mailtext/ may not include from settings/"),
    ("product never uses the tests", "guard/A.cpp", '#include "tests/support/TempFolder.h"',
     "guard/A.cpp:2: guard/ may not include from tests/"),
    ("spaces inside the directive", "stream/A.cpp", '  #  include   "smtp/ZSocket.h"',
     "stream/A.cpp:2: stream/ may not include from smtp/"),
    ("POSIX outside platform", "settings/A.cpp", "#include <unistd.h>",
     "settings/A.cpp:2: <unistd.h> is a POSIX header"),
    ("POSIX folder header outside platform", "cgi/A.cpp", "#include <sys/socket.h>",
     "cgi/A.cpp:2: <sys/socket.h> is a POSIX header"),
    ("crypto library outside its rows", "smtp/A.cpp", "#include <sodium.h>",
     "smtp/A.cpp:2: <sodium.h> is the cryptographic library"),
]


def run_check(root):
    return subprocess.run(["bash", str(CHECK), str(root)], capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("path,line,fault", [row[1:] for row in ROWS],
                         ids=[row[0] for row in ROWS])
def test_planted_include(tmp_path, path, line, fault):
    planted = tmp_path / path
    planted.parent.mkdir(parents=True)
    planted.write_text("#pragma once\n" + line + "\n")
    result = run_check(tmp_path)
    if fault is None:
        assert result.returncode == 0, result.stdout + result.stderr
        assert "check-layout: every include keeps to the layout table" in result.stdout
    else:
        assert result.returncode == 1, result.stdout + result.stderr
        assert fault in result.stdout
        assert result.stdout.count("\n") == 1  # one fault, one line


def test_every_fault_of_a_tree_is_named(tmp_path):
    for path, line in [("jtext/A.cpp", '#include "cgi/ZCgi.h"'),
                       ("jtext/B.cpp", '#include "smtp/Tidewell.h"')]:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(line + "\n")
    result = run_check(tmp_path)
    assert result.returncode == 1
    assert "jtext/A.cpp:1:" in result.stdout and "jtext/B.cpp:1:" in result.stdout


def test_the_repository_keeps_to_the_table():
    result = run_check(SOURCE)
    assert result.returncode == 0, result.stdout + result.stderr
