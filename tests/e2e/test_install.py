"""cmake --install lays the product out the way the deployment guide says."""

import shutil
import subprocess

import pytest

import harness
from harness.examples import example_files

EXAMPLE_FILES = example_files()


def test_install_layout(cgi_binary, tmp_path):
    build = harness.build_dir()
    if not (build / "cmake_install.cmake").is_file():
        pytest.skip("%s is not a CMake build folder" % build)
    cmake = shutil.which("cmake")
    prefix = tmp_path / "prefix"
    done = subprocess.run([cmake, "--install", str(build), "--prefix", str(prefix)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    cache = (build / "CMakeCache.txt").read_text()
    cgi_dir = "lib/cgi-bin"
    for line in cache.splitlines():
        if line.startswith("PORCHLIGHT_CGI_DIR:"):
            cgi_dir = line.split("=", 1)[1]
    installed = {str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()}
    expected = {cgi_dir + "/porchlight.cgi", "bin/porchlight-jconv",
                "bin/porchlight-check", "share/man/man1/porchlight-check.1.gz",
                "share/man/man1/porchlight-jconv.1.gz", "share/man/man8/porchlight.cgi.8.gz"}
    expected |= {"share/porchlight/" + name for name in EXAMPLE_FILES}
    # The package's own files (the store template, copyright, changelog)
    # stay out of a plain install: it must never replace a store in use.
    assert expected == installed, sorted(installed)
    for program in ("bin/porchlight-jconv", "bin/porchlight-check",
                    cgi_dir + "/porchlight.cgi"):
        assert (prefix / program).stat().st_mode & 0o111, program
    for name in EXAMPLE_FILES:
        assert ((prefix / "share/porchlight" / name).read_bytes()
                == (harness.REPO_ROOT / "examples" / name).read_bytes())


def test_licence_file_holds_the_packages_terms():
    """LICENSE at the top of the tree and the package's copyright file give
    the same Expat terms."""
    licence = (harness.REPO_ROOT / "LICENSE").read_text()
    copyright = (harness.REPO_ROOT / "package" / "copyright").read_text()
    terms = copyright.split("License: Expat\n")[-1]
    paragraphs = [" ".join(line.strip() for line in block.splitlines())
                  for block in terms.split("\n .\n")]
    assert [" ".join(block.split()) for block in licence.split("\n\n")[1:]] == \
        [" ".join(p.split()) for p in paragraphs]
    assert licence.startswith("Copyright 2026 Porchlight maintainers\n")
    assert "LICENSE" in (harness.REPO_ROOT / "README.md").read_text()
